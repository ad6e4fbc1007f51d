/*
 * Holds the simulated game's state in one static record and runs the game logic on it that
 * assembly code calls through the sim_ functions. InitGame must come first: it allocates the
 * player object and the skill data, and the accessors point straight into that memory. The base
 * array is the source for actor values, while a skill's level is also copied into the skill data
 * beside its progress and threshold. Experience moves through sim_SkillStep, which turns progress
 * into levels, and sim_RaiseSkillLevels feeds it by way of the runtime's own grant function.
 * Between ClearGrantCalls and ExpectGrantCalls the arguments of those grants are recorded and then
 * compared.
 */
#include "sim/common/GameData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sim/common/Contract.h"
#include "sim/common/GameSettings.h"

extern "C" {
void* sim_g_thePlayer = nullptr;
void* sim_g_gameSettingCollection = nullptr;
void* sim_avInfoTable = nullptr;
}

namespace sim {

const char* const kSkillNames[kSkillCount] = {
    "OneHanded",  "TwoHanded",   "Marksman",    "Block",       "Smithing",    "HeavyArmor",
    "LightArmor", "Pickpocket",  "LockPicking", "Sneak",       "Alchemy",     "SpeechCraft",
    "Alteration", "Conjuration", "Destruction", "Illusion",    "Restoration", "Enchanting"};

bool ParseSkill(const char* text, uint32_t* id) {
  for (uint32_t i = 0; i < kSkillCount; ++i) {
    if (strcasecmp(text, kSkillNames[i]) == 0) {
      *id = kFirstSkill + i;
      return true;
    }
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // Rejects text without digits, text with anything after the number, and ids past the table. A
  // number need not be a skill: "24" is accepted and gives health.
  if (end == text || *end != '\0' || v >= kActorValueTableSize) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

const char* SkillName(uint32_t id) {
  // The subtraction is unsigned, so an id below 6 wraps to a huge index and fails the same single
  // comparison: 5 - 6 becomes 0xFFFFFFFF.
  uint32_t index = id - kFirstSkill;
  return index < kSkillCount ? kSkillNames[index] : nullptr;
}

namespace {
GameState g_state;

// One information record per actor value; the skills carry their curve coefficients.
struct AvInfo {
  uint8_t raw[0x110];
};
AvInfo g_avInfo[kActorValueTableSize];
void* g_avTable[1 + kActorValueTableSize];

uint8_t g_perkFloatPool[0x40];

void StoreF(uint8_t* p, std::size_t off, float v) { std::memcpy(p + off, &v, sizeof v); }
float* FloatAt(uint8_t* p, std::size_t off) { return reinterpret_cast<float*>(p + off); }

bool IsSkill(uint32_t id) { return id - kFirstSkill < kSkillCount; }

// Copies a skill's base value to the level field of the skill data, for id 7 at 0x08 + 12 * 1 =
// 0x14. SetSkill, sim_SetBaseValue and sim_SkillStep call it after they change the base; without
// it the two levels would drift apart. Other ids have no such field and are ignored.
void MirrorLevel(uint32_t id) {
  if (IsSkill(id)) StoreF(g_state.skillData, kSkillDataLevel + kSkillDataStride * (id - kFirstSkill), g_state.base[id]);
}
}  // namespace

GameState& Game() { return g_state; }

void InitGame(const PlayerLayout& layout, const GameCallbacks& callbacks) {
  GameState& g = g_state;
  g.layout = layout;
  g.callbacks = callbacks;
  g.player = static_cast<uint8_t*>(std::calloc(1, kPlayerSize));
  // 16 + 12 * 18 + 16 = 248 bytes. The last field in use, the threshold of skill index 17, starts
  // at 16 + 12 * 17 = 220 and ends at 224.
  g.skillData = static_cast<uint8_t*>(std::calloc(1, 0x10 + kSkillDataStride * kSkillCount + 0x10));
  void** record = static_cast<void**>(std::calloc(4, sizeof(void*)));
  record[0] = g.skillData;
  // sim_SkillStep and sim_LegendaryDone compare the record they are given with this pointer and do
  // nothing for another one.
  g.progressRecord = record;
  std::memcpy(g.player + layout.skillProgress, &g.progressRecord, sizeof(void*));

  // Every slot gets a valid function first, so that a call through an unused one does not jump to
  // null. The three slots that matter are overwritten afterwards, so this loop has to stay ahead
  // of them.
  for (void*& slot : g.vtbl) slot = reinterpret_cast<void*>(&sim_CurrentValue);
  g.vtbl[kVtblGetCurrent] = callbacks.getCurrent ? callbacks.getCurrent : reinterpret_cast<void*>(&sim_CurrentValue);
  g.vtbl[kVtblGetBase] = callbacks.getBase ? callbacks.getBase : reinterpret_cast<void*>(&sim_BaseValue);
  g.vtbl[kVtblSetBase] = reinterpret_cast<void*>(&sim_SetBaseValue);
  void* vtblAddress = g.vtbl;
  // The owner begins with its virtual table pointer, as a C++ object does on this platform, so
  // game code can make virtual calls on the raw bytes.
  std::memcpy(g.player + layout.actorValueOwner, &vtblAddress, sizeof(void*));
  sim_g_thePlayer = g.player;

  // Skill curves: improve mult and offset differ from skill to skill, so that a threshold shows
  // which skill's coefficients went into it.
  g_avTable[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(kActorValueTableSize));
  for (uint32_t id = 0; id < kActorValueTableSize; ++id) {
    g_avTable[1 + id] = &g_avInfo[id];
    uint32_t flags = 0;
    void* skill = nullptr;
    if (IsSkill(id)) {
      uint32_t i = id - kFirstSkill;
      float* c = g.coefficients[i];
      c[0] = 1.0f;
      c[1] = 0.0f;
      // The multiplier cycles through 1, 1.5 and 2 and the offset through 0, 5, 10 and 15, so a
      // pair comes back only after 12 skills. Index 5 gets 2 and 5.
      c[2] = 1.0f + 0.5f * static_cast<float>(i % 3);
      c[3] = 5.0f * static_cast<float>(i % 4);
      flags |= kAvFlagClampToMaximum;
      skill = c;
    }
    std::memcpy(g_avInfo[id].raw + kAvInfoFlags, &flags, sizeof flags);
    // The record holds a pointer into GameState's coefficients, not a copy, so a later change
    // there is seen through the table as well.
    std::memcpy(g_avInfo[id].raw + kAvInfoSkill, &skill, sizeof skill);
  }
  sim_avInfoTable = g_avTable;

  // The settings have to exist before the SetSkill calls below, because a negative threshold makes
  // those compute one from "fSkillUseCurve".
  InitGameSettings();

  // A fresh character: every skill at 15, attributes at 100, carry weight 300, level 1.
  for (uint32_t id = 0; id < kActorValueTableSize; ++id) g.base[id] = 0.0f;
  g.base[kHealth] = g.base[kMagicka] = g.base[kStamina] = 100.0f;
  g.base[kCarryWeight] = 300.0f;
  g.level = 1;
  for (uint32_t i = 0; i < kSkillCount; ++i) SetSkill(kFirstSkill + i, 15.0f, 0.0f, -1.0f);
  CharacterExperience() = 0.0f;
  StoreF(g.skillData, 0x04, 75.0f);
}

void* ActorValueOwner() { return g_state.player + g_state.layout.actorValueOwner; }
uint8_t& PerkCount() { return g_state.player[g_state.layout.perkCount]; }
float& SkillProgress(uint32_t id) {
  return *FloatAt(g_state.skillData, kSkillDataProgress + kSkillDataStride * (id - kFirstSkill));
}
float& SkillThreshold(uint32_t id) {
  return *FloatAt(g_state.skillData, kSkillDataThreshold + kSkillDataStride * (id - kFirstSkill));
}
float& CharacterExperience() { return *FloatAt(g_state.skillData, kSkillDataExperience); }

// The id must be a skill, as the index into the coefficients is not checked. With a multiplier of
// 1.5 and an offset of 5, a level whose power comes to 100 needs 155 experience.
float SkillThresholdAt(uint32_t id, float level) {
  const float* c = g_state.coefficients[id - kFirstSkill];
  return c[2] * std::pow(level, sim_gs_fSkillUseCurve.value.f) + c[3];
}

// Any id below kActorValueTableSize may be set, and the caller must keep to that range. For an id
// that is not a skill only the base value is stored, since progress and threshold have no place in
// the skill data.
void SetSkill(uint32_t id, float base, float progress, float threshold) {
  g_state.base[id] = base;
  MirrorLevel(id);
  if (!IsSkill(id)) return;
  SkillProgress(id) = progress;
  SkillThreshold(id) = threshold < 0.0f ? SkillThresholdAt(id, base) : threshold;
}

namespace {
std::vector<GrantArguments> g_grantCalls;
bool g_recordGrants = false;  // only between ClearGrantCalls and ExpectGrantCalls
}

void ClearGrantCalls() {
  g_grantCalls.clear();
  g_recordGrants = true;
}

// Compares the number of calls first and then each call's trailing arguments. The record, id and
// amount are not recorded, so a changed amount does not count as a difference.
void ExpectGrantCalls(const char* action, const std::vector<GrantArguments>& want) {
  g_recordGrants = false;
  bool same = want.size() == g_grantCalls.size();
  for (std::size_t i = 0; same && i < want.size(); ++i) {
    const GrantArguments& w = want[i];
    const GrantArguments& g = g_grantCalls[i];
    same = w.a4 == g.a4 && w.a5 == g.a5 && w.a6 == g.a6 && w.a7 == g.a7;
  }
  if (same) return;
  std::fprintf(stderr,
               "contract broken: %s: ImprovePlayerSkillPoints was called %zu times; the game's code makes %zu calls, "
               "with these arguments after the amount:\n",
               action, g_grantCalls.size(), want.size());
  // Runs to the end of the longer list. A call that exists on one side only shows "-" on the
  // other.
  for (std::size_t i = 0; i < want.size() || i < g_grantCalls.size(); ++i) {
    char got[64] = "-", wanted[64] = "-";
    if (i < g_grantCalls.size())
      std::snprintf(got, sizeof got, "%llX %X %X %X", static_cast<unsigned long long>(g_grantCalls[i].a4),
                    g_grantCalls[i].a5, g_grantCalls[i].a6, g_grantCalls[i].a7);
    if (i < want.size())
      std::snprintf(wanted, sizeof wanted, "%llX %X %X %X", static_cast<unsigned long long>(want[i].a4), want[i].a5,
                    want[i].a6, want[i].a7);
    std::fprintf(stderr, "  call %zu: %s, the game's code passes %s\n", i + 1, got, wanted);
  }
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(4);
}

}  // namespace sim

using namespace sim;

namespace {
// The owner is the player's ActorValueOwner; any other owner has no values.
bool IsPlayerOwner(void* owner) { return owner == ActorValueOwner(); }
}  // namespace

extern "C" {

bool sim_FindBaseValue(void* storage, uint32_t id, float* out) {
  sim_CheckCallAligned("GetBaseActorValue");
  // Undoes the offset that callers add to the owner, so the identity check sees the owner's own
  // address.
  void* owner = static_cast<uint8_t*>(storage) - 0x150;
  // On failure *out is left as it was; sim_BaseValue relies on this to return its initial 0.
  if (!IsPlayerOwner(owner) || id >= kActorValueTableSize) return false;
  *out = g_state.base[id];
  return true;
}

float sim_BaseValue(void* owner, uint32_t id) {
  sim_CheckCallAligned("ActorValueOwner's base value");
  float v = 0.0f;
  sim_FindBaseValue(static_cast<uint8_t*>(owner) + 0x150, id, &v);
  return v;
}

float sim_CurrentValue(void* owner, uint32_t id) {
  sim_CheckCallAligned("GetCurrentActorValue");
  if (!IsPlayerOwner(owner) || id >= kActorValueTableSize) return 0.0f;
  return g_state.base[id] + g_state.modifier[id];
}

void sim_SetBaseValue(void* owner, uint32_t id, float value) {
  sim_CheckCallAligned("ActorValueOwner's set base value");
  if (!IsPlayerOwner(owner) || id >= kActorValueTableSize) return;
  g_state.base[id] = value;
  MirrorLevel(id);
}

uint16_t sim_GetLevel(void* actor) {
  sim_CheckCallAligned("GetLevel");
  return actor == g_state.player ? g_state.level : 1;
}

bool sim_LevelAtLeast(uint32_t level, void* minimum) {
  return minimum && level >= *static_cast<const uint16_t*>(minimum);
}

void sim_GrantArguments(uint64_t a4, uint32_t a5, uint32_t a6, uint32_t a7) {
  sim_CheckCallAligned("ImprovePlayerSkillPoints");
  // a6 and a7 arrive widened to 32 bits, but only their low byte belongs to the argument, so the
  // rest is cut off before it is recorded.
  if (g_recordGrants) g_grantCalls.push_back({a4, a5, static_cast<uint8_t>(a6), static_cast<uint8_t>(a7)});
}

// Raises the skill by one level at most and carries the surplus over. With progress 45, threshold
// 50 and amount 10, progress reaches 55, the level goes up and 5 remains. A surplus that also
// covers the next threshold stays in the progress until another call. *levelOut is written only
// when 1 is returned.
int sim_SkillStep(void* record, uint32_t id, float amount, float* levelOut) {
  sim_CheckCallAligned("ImprovePlayerSkillPoints");
  if (record != g_state.progressRecord || !IsSkill(id)) return 0;
  float& progress = SkillProgress(id);
  float& threshold = SkillThreshold(id);
  progress += amount;
  // A threshold of 0 or less never levels a skill up (there is nothing to reach), and neither does
  // the threshold of a negative level, which "fSkillUseCurve" makes not a number.
  if (!(threshold > 0.0f) || progress < threshold) return 0;
  progress -= threshold;
  g_state.base[id] += 1.0f;
  MirrorLevel(id);
  // Has to follow the base change, since the next threshold is that of the new level.
  threshold = SkillThresholdAt(id, g_state.base[id]);
  *levelOut = g_state.base[id];
  return 1;
}

float sim_LevelExpForSkillLevel(float level) {
  sim_CheckCallAligned("GetLevelExpForSkillLevel");
  return level * sim_gs_fXPPerSkillRank.value.f;
}

void sim_CreditExperience(float experience) {
  sim_CheckCallAligned("ImprovePlayerSkillPoints");
  CharacterExperience() += experience;
}

void sim_RaiseSkillLevels(void* record, uint32_t id, uint32_t count) {
  sim_CheckCallAligned("ImproveSkillLevel");
  if (!IsSkill(id)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Read anew on each pass, because the grant before it may have changed both values. With
    // threshold 50 and progress 20 the grant is 30.
    float missing = SkillThreshold(id) - SkillProgress(id);
    // The last argument is true for all grants but the final one: a count of 3 passes true, true,
    // false.
    g_state.callbacks.improvePlayerSkillPoints(record, id, missing, 0, 0, 0, i + 1 < count);
  }
}

bool sim_LevelUpReady(void*, void* playerPart) {
  sim_CheckCallAligned("ImproveAttributeWhenLevelUp");
  return playerPart != nullptr;
}

void sim_RaiseAttribute(int32_t id, int32_t amount) {
  sim_CheckCallAligned("ImproveAttributeWhenLevelUp");
  // The sign is tested before the cast, and the range check keeps an unknown id from writing
  // outside the table.
  if (id < 0 || static_cast<uint32_t>(id) >= kActorValueTableSize) return;
  g_state.base[id] += static_cast<float>(amount);
}

void sim_RaiseCarryWeight(float amount) {
  sim_CheckCallAligned("ImproveAttributeWhenLevelUp");
  g_state.base[kCarryWeight] += amount;
}

void* sim_PerkFloatPool(uint32_t mode) {
  sim_CheckCallAligned("perk-pool change");
  return mode ? g_perkFloatPool : nullptr;
}

void sim_LegendaryDone(void* record, uint32_t id) {
  sim_CheckCallAligned("ExecuteLegendarySkill");
  if (record != g_state.progressRecord || !IsSkill(id)) return;
  SkillProgress(id) = 0.0f;
  // Uses the base value as it stands, so the reset level must already be stored when this is
  // called; otherwise the threshold would still belong to the old level.
  SkillThreshold(id) = SkillThresholdAt(id, g_state.base[id]);
  ++g_state.legendaryCount[id - kFirstSkill];
}

float sim_powf(float x, float y) { return std::pow(x, y); }

}  // extern "C"
