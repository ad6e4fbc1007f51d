#pragma once
// The game-setting collection with its name table, laid out as the game keeps it:
//   collection + 0x118  name table: +0x00 virtual table, +0x08 uint32 bucket count,
//                       +0x10 (collection + 0x128) pointer to the bucket array (Node* per bucket)
//   virtual slot 1 (vtbl + 0x08): uint32_t KeyToBucket(NameTable* self, const char* name)
//   virtual slot 2 (vtbl + 0x10): bool KeysEqual(NameTable* self, const char* wanted, const char* nodeName)
//   chain node: +0x00 next, +0x08 name, +0x10 record; record value (float or int32) at record + 8
// Names compare case-insensitively. The records are static, so that game code can read a
// setting's value RIP-relative (record + 8), as the game does.
#include <cstddef>
#include <cstdint>

namespace sim {

struct GameSetting {
  void* vtbl;
  union {
    float f;
    int32_t i;
  } value;
  uint32_t pad;
  const char* name;  // the first letter gives the kind: 'i' int32, 'f' float
};
static_assert(offsetof(GameSetting, value) == 8, "the value lives at record + 8");

constexpr std::size_t kCollectionNameTable = 0x118;
constexpr std::size_t kCollectionSize = 0x140;

// Puts every record into the collection with the game's usual values and points
// sim_g_gameSettingCollection at it.
void InitGameSettings();
// The collection's own lookup (through the name table's virtual slots); null when absent.
GameSetting* FindGameSetting(const char* name);
// set-setting: parses the text as the setting's kind; false for an unknown name or bad number.
bool SetGameSetting(const char* name, const char* text);
bool IsIntSetting(const GameSetting* s);

}  // namespace sim

// The records that game code reads directly.
extern "C" {
extern sim::GameSetting sim_gs_fSkillUseCurve;
extern sim::GameSetting sim_gs_fXPPerSkillRank;
extern sim::GameSetting sim_gs_iAVDhmsLevelUp;
extern sim::GameSetting sim_gs_fLevelUpCarryWeightMod;
extern sim::GameSetting sim_gs_fLegendarySkillResetValue;
extern sim::GameSetting sim_gs_fEnchantingCostExponent;
extern sim::GameSetting sim_gs_fEnchantingSkillCostBase;
extern sim::GameSetting sim_gs_fEnchantingSkillCostScale;
extern sim::GameSetting sim_gs_fEnchantingSkillCostMult;
}
