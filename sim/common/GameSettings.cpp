/*
 * Keeps the game settings as statically allocated records and offers lookup and assignment by
 * name. InitGameSettings links the records into hash chains and must run before FindGameSetting or
 * SetGameSetting, since the bucket count is zero until then and the hash takes a remainder by it.
 * A lookup hashes the name, walks one chain and hands back the record itself, so a value stored
 * through SetGameSetting is seen at once by code that reads the record directly.
 */
#include "sim/common/GameSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sim/common/Contract.h"
#include "sim/common/GameData.h"

using sim::GameSetting;

namespace {
void* g_settingVtbl[4];  // the records' own virtual table (never called)
}

// The stringized n becomes the lookup name: SIM_FLOAT_SETTING(fSkillUseCurve, 1.95f) defines
// sim_gs_fSkillUseCurve, found as "fSkillUseCurve". The macro must agree with the first letter of
// n, because IsIntSetting picks the union member by that letter alone.
#define SIM_FLOAT_SETTING(n, v) GameSetting sim_gs_##n = {g_settingVtbl, {.f = v}, 0, #n}
#define SIM_INT_SETTING(n, v) GameSetting sim_gs_##n = {g_settingVtbl, {.i = v}, 0, #n}

extern "C" {
SIM_FLOAT_SETTING(fSkillUseCurve, 1.95f);
SIM_FLOAT_SETTING(fXPPerSkillRank, 1.0f);
SIM_INT_SETTING(iAVDhmsLevelUp, 10);
SIM_FLOAT_SETTING(fLevelUpCarryWeightMod, 5.0f);
SIM_FLOAT_SETTING(fLegendarySkillResetValue, 15.0f);
SIM_FLOAT_SETTING(fEnchantingCostExponent, 1.1f);
SIM_FLOAT_SETTING(fEnchantingSkillCostBase, 0.005f);
SIM_FLOAT_SETTING(fEnchantingSkillCostScale, 0.5f);
SIM_FLOAT_SETTING(fEnchantingSkillCostMult, 3.0f);
}
// Settings no rule reads: they share the chains with the ones that matter.
static GameSetting g_fMaxSkill = {g_settingVtbl, {.f = 100.0f}, 0, "fSkillMax"};
static GameSetting g_iLevelUpPerks = {g_settingVtbl, {.i = 1}, 0, "iPerksPerLevel"};
static GameSetting g_fLevelUpSkillUse = {g_settingVtbl, {.f = 0.0f}, 0, "fSkillUseMultiplier"};
static GameSetting g_fXPLevelUpBase = {g_settingVtbl, {.f = 75.0f}, 0, "fXPLevelUpBase"};
static GameSetting g_fXPLevelUpMult = {g_settingVtbl, {.f = 25.0f}, 0, "fXPLevelUpMult"};
static GameSetting g_fLegendaryUnused = {g_settingVtbl, {.f = 100.0f}, 0, "fLegendarySkillRequirement"};

namespace {

struct Node {
  Node* next;
  const char* name;
  GameSetting* record;
};
static_assert(offsetof(Node, name) == 8 && offsetof(Node, record) == 0x10, "chain node layout");

struct NameTable {
  void** vtbl;
  uint32_t bucketCount;
  uint32_t pad;
  Node** buckets;
};
static_assert(offsetof(NameTable, bucketCount) == 8 && offsetof(NameTable, buckets) == 0x10, "name table layout");

// Few buckets, so that chains of several nodes occur.
constexpr uint32_t kBuckets = 5;

// Letters are folded to lower case before hashing, so names that KeysEqual takes as equal land in
// the same bucket: "a" and "A" both hash to 97, and 97 % 5 gives bucket 2.
uint32_t KeyToBucket(NameTable* self, const char* name) {
  sim_CheckCallAligned("setting name table's slot 1");
  uint32_t h = 0;
  // tolower needs a value in unsigned char range, hence the cast; the sum may wrap, which is well
  // defined for uint32_t.
  for (const char* p = name; *p; ++p) h = h * 31 + static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(*p)));
  return h % self->bucketCount;
}

bool KeysEqual(NameTable*, const char* wanted, const char* nodeName) {
  sim_CheckCallAligned("setting name table's slot 2");
  return strcasecmp(wanted, nodeName) == 0;
}

void* g_tableVtbl[4] = {nullptr, reinterpret_cast<void*>(&KeyToBucket), reinterpret_cast<void*>(&KeysEqual), nullptr};

alignas(16) uint8_t g_collection[sim::kCollectionSize];
Node* g_buckets[kBuckets];

GameSetting* const kAll[] = {
    &sim_gs_fSkillUseCurve,           &sim_gs_fXPPerSkillRank,          &sim_gs_iAVDhmsLevelUp,
    &sim_gs_fLevelUpCarryWeightMod,   &sim_gs_fLegendarySkillResetValue, &sim_gs_fEnchantingCostExponent,
    &sim_gs_fEnchantingSkillCostBase, &sim_gs_fEnchantingSkillCostScale, &sim_gs_fEnchantingSkillCostMult,
    &g_fMaxSkill,                     &g_iLevelUpPerks,                  &g_fLevelUpSkillUse,
    &g_fXPLevelUpBase,                &g_fXPLevelUpMult,                 &g_fLegendaryUnused};
// Sized from kAll, so a further record needs just an entry there to get its node.
Node g_nodes[sizeof kAll / sizeof kAll[0]];

NameTable* Table() { return reinterpret_cast<NameTable*>(g_collection + sim::kCollectionNameTable); }

}  // namespace

namespace sim {

void InitGameSettings() {
  NameTable* t = Table();
  t->vtbl = g_tableVtbl;
  t->bucketCount = kBuckets;
  t->buckets = g_buckets;
  for (std::size_t i = 0; i < sizeof kAll / sizeof kAll[0]; ++i) {
    // The node goes in at the head of its chain. The buckets are not emptied first, so this is
    // meant for a single call: linking the same nodes twice would make the chains circular.
    Node& n = g_nodes[i];
    n.name = kAll[i]->name;
    n.record = kAll[i];
    uint32_t b = KeyToBucket(t, n.name);
    n.next = g_buckets[b];
    g_buckets[b] = &n;
  }
  sim_g_gameSettingCollection = g_collection;
}

// Reads the table straight from g_collection, not through sim_g_gameSettingCollection, so it still
// finds records after that pointer is cleared; a caller that cares must test the pointer itself.
GameSetting* FindGameSetting(const char* name) {
  NameTable* t = Table();
  for (Node* n = t->buckets[KeyToBucket(t, name)]; n; n = n->next) {
    if (KeysEqual(t, name, n->name)) return n->record;
  }
  return nullptr;
}

bool IsIntSetting(const GameSetting* s) { return s->name[0] == 'i' || s->name[0] == 'I'; }

// The record is written after the whole text has parsed, so a refused text leaves the old value in
// place.
bool SetGameSetting(const char* name, const char* text) {
  GameSetting* s = FindGameSetting(name);
  if (!s) return false;
  char* end = nullptr;
  errno = 0;
  if (IsIntSetting(s)) {
    // Base 0 honours prefixes: "0x10" stores 16 and "010" stores 8. A range error shows up in
    // errno, which is why it was cleared beforehand.
    long v = std::strtol(text, &end, 0);
    if (end == text || *end || errno) return false;
    s->value.i = static_cast<int32_t>(v);
  } else {
    float v = std::strtof(text, &end);
    if (end == text || *end) return false;
    s->value.f = v;
  }
  return true;
}

}  // namespace sim
