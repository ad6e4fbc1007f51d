#pragma once
// Everything the plugin reaches in the running game: the located items (assigned by InitRVA), the
// return sites derived from them, the unpatched-entry pointers (filled by Hook_Skill_Commit) and
// the game's layouts that the rules rely on.
#include <cstddef>
#include <cstdint>

#include "address/Reloc.h"

struct SettingCollectionMap;
class ActorValueOwner;

// --- layouts -------------------------------------------------------------------------------------
namespace GameLayout {
#if TALVANE_AE
constexpr std::size_t kPlayerActorValueOwner = 0xB8;  // ActorValueOwner inside the player object
constexpr std::size_t kPlayerPerkCount = 0xB09;       // unsigned byte
#else
constexpr std::size_t kPlayerActorValueOwner = 0xB0;
constexpr std::size_t kPlayerPerkCount = 0xB01;
constexpr std::size_t kPlayerSkillProgress = 0x9B0;   // pointer to the skill-progress record
constexpr std::size_t kSkillDataProgress = 0x0C;      // + 12 * SkillIndex, float
constexpr std::size_t kSkillDataThreshold = 0x10;     // + 12 * SkillIndex, float
constexpr std::size_t kSkillDataStride = 12;
#endif
constexpr std::size_t kLevelUpAttribute = 0x18;       // int32 actor-value id in the level-up object
}  // namespace GameLayout

// --- function types ------------------------------------------------------------------------------
using ImprovePlayerSkillPoints_t = void (*)(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5,
                                            uint8_t a6, bool a7);
using ImproveAttributeWhenLevelUp_t = uint64_t (*)(void* levelUp, uint8_t v);
using ImproveSkillLevel_t = void (*)(void* player, uint32_t id, uint32_t count);
using GetSkillCoefficients_t = bool (*)(uint32_t id, float* c1, float* c2, float* c3, float* c4);
using GetLevel_t = uint16_t (*)(void* actor);
using GetBaseActorValue_t = float (*)(void* owner, uint32_t id);
using GetCurrentActorValue_t = float (*)(void* owner, uint32_t id);
using GetEffectiveSkillLevel_t = float (*)(ActorValueOwner* owner, uint32_t id);
using GetLevelExpForSkillLevel_t = float (*)(float level);
using CalculateEnchantingCost_t = float (*)(float base, float skill);

// --- located items (InitRVA) ---------------------------------------------------------------------
extern RelocPtr<void*> g_thePlayer;
extern RelocPtr<SettingCollectionMap*> g_gameSettingCollection;
extern RelocAddr<uint64_t*> kHook_ModifyPerkPool_Ent;
extern uintptr_t kHook_ModifyPerkPool_Ret;
extern RelocAddr<uint64_t*> kHook_SkillCapPatch_Ent;
extern uintptr_t kHook_SkillCapPatch_Ret;
extern RelocAddr<ImprovePlayerSkillPoints_t> ImprovePlayerSkillPoints;
extern RelocAddr<ImproveAttributeWhenLevelUp_t> ImproveAttributeWhenLevelUp;
extern RelocAddr<GetSkillCoefficients_t> GetSkillCoefficients;
extern RelocAddr<GetLevel_t> GetLevel;
extern RelocAddr<GetBaseActorValue_t> GetBaseActorValue;
extern RelocAddr<GetEffectiveSkillLevel_t> GetEffectiveSkillLevel;
#if TALVANE_AE
extern RelocAddr<ImproveSkillLevel_t> ImproveSkillLevel_Hook;  // the E8 call inside the whole-level raise
#else
extern RelocAddr<uint64_t*> kHook_ExecuteLegendarySkill_Ent;
extern uintptr_t kHook_ExecuteLegendarySkill_Ret;
extern RelocAddr<uint64_t*> kHook_CheckConditionForLegendarySkill_Ent;
extern uintptr_t kHook_CheckConditionForLegendarySkill_Ret;
extern RelocAddr<uint64_t*> kHook_HideLegendaryButton_Ent;
extern uintptr_t kHook_HideLegendaryButton_Ret;
extern RelocAddr<ImproveSkillLevel_t> ImproveSkillLevel;
extern RelocAddr<GetLevelExpForSkillLevel_t> GetLevelExpForSkillLevel;
extern RelocAddr<GetCurrentActorValue_t> GetCurrentActorValue;
extern RelocAddr<CalculateEnchantingCost_t> CalculateEnchantingCost;
#endif

// --- unpatched entries (Hook_Skill_Commit) -------------------------------------------------------
extern ImprovePlayerSkillPoints_t ImprovePlayerSkillPoints_Unpatched;
extern ImproveAttributeWhenLevelUp_t ImproveAttributeWhenLevelUp_Unpatched;
#if !TALVANE_AE
extern GetCurrentActorValue_t GetCurrentActorValue_Unpatched;
#endif

// --- game settings -------------------------------------------------------------------------------
// The collection's name table, as the plugin reads it (both runtimes):
//   collection + 0x118  name table: +0x00 virtual table, +0x08 uint32 bucket count (not read:
//                       slot 1 already answers within it), +0x10 (collection + 0x128) pointer to
//                       the bucket array (Node* per bucket; a null array finds nothing)
//   virtual slot 1 (vtbl + 0x08): uint32_t KeyToBucket(NameTable* self, const char* name)
//                                 -> bucket index, below the bucket count
//   virtual slot 2 (vtbl + 0x10): bool KeysEqual(NameTable* self, const char* wanted,
//                                 const char* nodeName) -> true on a match
//   chain node: +0x00 Node* next (null ends the chain), +0x08 const char* name,
//               +0x10 GameSetting* record
// self is the name table's own address (collection + 0x118); both slots are called with the
// platform's x64 calling convention. The lookup walks the chain of the name's bucket from its
// head and returns the record of the first node whose name slot 2 accepts.
// A game setting record; its value (float or 32-bit integer, by the setting's kind) is at offset 8.
struct GameSetting {
    void* vtbl;
    union {
        float f;
        int32_t i;
        uint32_t u;
    } value;
};
static_assert(offsetof(GameSetting, value) == 8, "setting value at offset 8");

// Finds a game setting by name in the game-setting collection; null when the collection is not
// there yet or the name is not found.
GameSetting* LookupGameSetting(const char* name);

// --- player helpers ------------------------------------------------------------------------------
inline void* PlayerObject() { return *g_thePlayer; }
inline void* PlayerActorValueOwner() {
    return static_cast<char*>(PlayerObject()) + GameLayout::kPlayerActorValueOwner;
}
inline uint8_t* PlayerPerkCount() {
    return reinterpret_cast<uint8_t*>(static_cast<char*>(PlayerObject()) + GameLayout::kPlayerPerkCount);
}
