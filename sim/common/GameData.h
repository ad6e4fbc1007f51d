#pragma once
// The simulated game's data: the player object as raw memory with the runtime's offsets, its
// ActorValueOwner, the skill-progress record, the actor-value information table and the game
// logic (skill grants, level-ups, attributes) that the runtime's assembly calls.
//
// Everything with C linkage and a sim_ prefix is called from the game items written in assembly
// (Windows x64 calling convention, which is also MinGW's C/C++ convention).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Actor-value ids the game uses here.
constexpr uint32_t kFirstSkill = 6;     // OneHanded
constexpr uint32_t kSkillCount = 18;    // OneHanded .. Enchanting
constexpr uint32_t kHealth = 24;
constexpr uint32_t kMagicka = 25;
constexpr uint32_t kStamina = 26;
constexpr uint32_t kCarryWeight = 32;
constexpr uint32_t kActorValueCount = 164;  // ids 0 .. 0xA3
constexpr uint32_t kActorValueTableSize = 256;  // every id below this has an information record

// Skill names as the INI and the scenario files spell them, by skill index (id - 6).
extern const char* const kSkillNames[kSkillCount];
// Skill id for a name (case-insensitive) or a decimal number; false when neither.
bool ParseSkill(const char* text, uint32_t* id);
// Name of a skill id, or null for an id that is not a skill.
const char* SkillName(uint32_t id);

// Where the runtime keeps things in the player object.
struct PlayerLayout {
  std::size_t actorValueOwner;  // 0xB0 (1.5.97) / 0xB8 (1.6.640)
  std::size_t perkCount;        // 0xB01 / 0xB09, one unsigned byte
  std::size_t skillProgress;    // pointer to the skill-progress record (0x9B0 in 1.5.97)
};
constexpr std::size_t kPlayerSize = 0x1000;

// Skill-progress record: +0 points to the skill data. Skill data: +0x00 character experience
// (float), +0x04 experience needed for the next character level (float), then per skill index i
// +0x08 + 12 * i level (float, mirrors the base value), +0x0C + 12 * i progress,
// +0x10 + 12 * i level-up threshold.
constexpr std::size_t kSkillDataExperience = 0x00;
constexpr std::size_t kSkillDataLevel = 0x08;
constexpr std::size_t kSkillDataProgress = 0x0C;
constexpr std::size_t kSkillDataThreshold = 0x10;
constexpr std::size_t kSkillDataStride = 12;

// Actor-value information record, reached through sim_avInfoTable: the table is an array of
// record pointers whose entry for id is at +8 + 8 * id. Record: +0x60 flags, +0x108 pointer to
// the skill's four curve coefficients (null for actor values that are not skills).
constexpr std::size_t kAvInfoFlags = 0x60;
constexpr std::size_t kAvInfoSkill = 0x108;
constexpr uint32_t kAvFlagClampToMaximum = 1u << 4;  // GetEffectiveSkillLevel limits the value
constexpr uint32_t kAvFlagSpecialCurrent = 1u << 18; // never set: every current value is base + modifier

// The ActorValueOwner's virtual table: slot 0x08 current value, 0x18 base value, 0x20 set base.
enum : std::size_t { kVtblGetCurrent = 1, kVtblGetBase = 3, kVtblSetBase = 4, kVtblSlots = 8 };

// Game functions of the runtime that the common game logic calls back (filled by the runtime
// before the game starts).
struct GameCallbacks {
  // The game's skill-experience grant (its entry, so that a patch there is honoured).
  void (*improvePlayerSkillPoints)(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5,
                                   uint8_t a6, bool a7);
  // Virtual slots of the ActorValueOwner that the runtime implements in its own code (null:
  // the common C++ implementation is used).
  void* getCurrent;
  void* getBase;
};

// The whole game state. Created once by InitGame.
struct GameState {
  PlayerLayout layout;
  uint8_t* player;         // raw player object, kPlayerSize bytes
  void* vtbl[kVtblSlots];  // the ActorValueOwner's virtual table
  void* progressRecord;    // skill-progress record: +0 skill data pointer
  uint8_t* skillData;
  float base[kActorValueTableSize];
  float modifier[kActorValueTableSize];
  uint16_t level;
  uint32_t legendaryCount[kSkillCount];
  float coefficients[kSkillCount][4];  // use mult, use offset, improve mult, improve offset
  GameCallbacks callbacks;
};
GameState& Game();

// Builds the player, the owner, the skill data, the actor-value information and the game
// settings with the game's usual values.
void InitGame(const PlayerLayout& layout, const GameCallbacks& callbacks);

void* ActorValueOwner();  // player + layout.actorValueOwner
uint8_t& PerkCount();
float& SkillProgress(uint32_t id);
float& SkillThreshold(uint32_t id);
float& CharacterExperience();

// The game's level-up threshold of a skill at a level: improveMult * level ^ fSkillUseCurve +
// improveOffset.
float SkillThresholdAt(uint32_t id, float level);
// set-skill: base level, progress and threshold (a negative threshold means "the game's own").
void SetSkill(uint32_t id, float base, float progress, float threshold);

// The arguments after the amount of a call of ImprovePlayerSkillPoints, as the game's function
// received them (a6 and a7 are one byte each in their stack slots).
struct GrantArguments {
  uint64_t a4;
  uint32_t a5;
  uint8_t a6;
  uint8_t a7;
};
// What the grant action passes: none of them 0, so that a caller in between must pass each on.
constexpr GrantArguments kGrantArguments = {0x4A4A4A4A4A4A4A4Aull, 0x55A5A5A5u, 0xA6, 1};
// Forgets the calls recorded so far and records the calls from now on.
void ClearGrantCalls();
// The calls recorded since ClearGrantCalls() must be `want`, in this order; otherwise prints
// "contract broken: ..." and ends the game (exit code 4). Recording stops here.
void ExpectGrantCalls(const char* action, const std::vector<GrantArguments>& want);

}  // namespace sim

extern "C" {
// Game variables the runtime's code reaches RIP-relative.
extern void* sim_g_thePlayer;
extern void* sim_g_gameSettingCollection;
extern void* sim_avInfoTable;

// ActorValueOwner, C++ side. storage is owner + 0x150 (where the game keeps its value map).
bool sim_FindBaseValue(void* storage, uint32_t id, float* out);
float sim_CurrentValue(void* owner, uint32_t id);
float sim_BaseValue(void* owner, uint32_t id);
void sim_SetBaseValue(void* owner, uint32_t id, float value);
uint16_t sim_GetLevel(void* actor);
bool sim_LevelAtLeast(uint32_t level, void* minimum);

// Records the arguments after the amount of the running ImprovePlayerSkillPoints (its body calls
// this once per call, for a skill's id).
void sim_GrantArguments(uint64_t a4, uint32_t a5, uint32_t a6, uint32_t a7);
// One step of the skill-experience grant: adds amount to the progress, then levels the skill up
// once when the progress has reached the threshold (the new level in *levelOut). Returns 1 when
// the skill went up a level.
int sim_SkillStep(void* record, uint32_t id, float amount, float* levelOut);
// Character experience for a skill level-up: level * "fXPPerSkillRank".
float sim_LevelExpForSkillLevel(float level);
void sim_CreditExperience(float experience);
// The game's whole-level raise: once per level the missing amount through the grant's entry.
void sim_RaiseSkillLevels(void* record, uint32_t id, uint32_t count);

// Level-up: is the game ready for an attribute step (both pointers set)?
bool sim_LevelUpReady(void* collection, void* playerPart);
void sim_RaiseAttribute(int32_t id, int32_t amount);
void sim_RaiseCarryWeight(float amount);
// A float pool other than the player's perk count (the second path of the perk-change code).
void* sim_PerkFloatPool(uint32_t mode);

// After the legendary reset of a skill's base level: progress 0, threshold of the new level.
void sim_LegendaryDone(void* record, uint32_t id);

float sim_powf(float x, float y);
}
