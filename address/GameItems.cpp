/*
 * Defines the process-wide variables through which the plugin reaches the game: located functions
 * and variables, hook sites with their return addresses, and pointers to unpatched entries.
 * Nothing is located here; the items get only their type text, and the plain addresses and
 * pointers start at zero or null until set-up code fills them. TALVANE_AE decides which items
 * exist, so code that names a conditional one needs the same condition.
 */
#include "address/GameItems.h"

#ifdef _WIN32
#include <windows.h>
// A null name asks for the process's own executable, and the handle is its load address.
static uintptr_t MainImageBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)); }
#else
static uintptr_t MainImageBase() { return 0; }
#endif

// Captured while the library's globals are initialised, before any entry point runs.
uintptr_t g_relocBase = MainImageBase();

// The type texts are the items' own: the "%s=%08X" line of every assignment prints them.
#define RELOC_FN(sig) "RelocAddr<" sig ">::operator ="
// Hook sites share this text, so only the address tells their log lines apart.
static constexpr const char kSiteType[] = "RelocAddr<unsigned __int64 *>::operator =";

// Locates the game's variable, not the player: dereferencing gives the object pointer stored there
// at that moment.
RelocPtr<void*> g_thePlayer("RelocPtr<void *>::operator =");
RelocPtr<SettingCollectionMap*> g_gameSettingCollection("RelocPtr<class SettingCollectionMap *>::operator =");
RelocAddr<uint64_t*> kHook_ModifyPerkPool_Ent(kSiteType);
uintptr_t kHook_ModifyPerkPool_Ret = 0;
RelocAddr<uint64_t*> kHook_SkillCapPatch_Ent(kSiteType);
uintptr_t kHook_SkillCapPatch_Ret = 0;
// The text is written by hand, uint32_t as "unsigned long"; the compiler does not check it against
// the function type, so change both together.
RelocAddr<ImprovePlayerSkillPoints_t> ImprovePlayerSkillPoints(RELOC_FN(
    "void (__cdecl*)(void *,unsigned long,float,unsigned __int64,unsigned long,unsigned char,bool)"));
RelocAddr<ImproveAttributeWhenLevelUp_t> ImproveAttributeWhenLevelUp(
    RELOC_FN("unsigned __int64 (__cdecl*)(void *,unsigned char)"));
RelocAddr<GetSkillCoefficients_t> GetSkillCoefficients(
    RELOC_FN("bool (__cdecl*)(unsigned long,float *,float *,float *,float *)"));
RelocAddr<GetLevel_t> GetLevel(RELOC_FN("unsigned short (__cdecl*)(void *)"));
RelocAddr<GetBaseActorValue_t> GetBaseActorValue(RELOC_FN("float (__cdecl*)(void *,unsigned long)"));
RelocAddr<GetEffectiveSkillLevel_t> GetEffectiveSkillLevel(
    RELOC_FN("float (__cdecl*)(class ActorValueOwner *,unsigned long)"));
#if TALVANE_AE
// Unlike ImproveSkillLevel in the other branch, this is a call instruction's address, not a
// function's entry.
RelocAddr<ImproveSkillLevel_t> ImproveSkillLevel_Hook(
    RELOC_FN("void (__cdecl*)(void *,unsigned long,unsigned long)"));
#else
RelocAddr<uint64_t*> kHook_ExecuteLegendarySkill_Ent(kSiteType);
uintptr_t kHook_ExecuteLegendarySkill_Ret = 0;
RelocAddr<uint64_t*> kHook_CheckConditionForLegendarySkill_Ent(kSiteType);
uintptr_t kHook_CheckConditionForLegendarySkill_Ret = 0;
RelocAddr<uint64_t*> kHook_HideLegendaryButton_Ent(kSiteType);
uintptr_t kHook_HideLegendaryButton_Ret = 0;
RelocAddr<ImproveSkillLevel_t> ImproveSkillLevel(RELOC_FN("void (__cdecl*)(void *,unsigned long,unsigned long)"));
RelocAddr<GetLevelExpForSkillLevel_t> GetLevelExpForSkillLevel(RELOC_FN("float (__cdecl*)(float)"));
RelocAddr<GetCurrentActorValue_t> GetCurrentActorValue(RELOC_FN("float (__cdecl*)(void *,unsigned long)"));
RelocAddr<CalculateEnchantingCost_t> CalculateEnchantingCost(RELOC_FN("float (__cdecl*)(float,float)"));
#endif

// Null until Hook_Skill_Commit has run, so it must not be called earlier.
ImprovePlayerSkillPoints_t ImprovePlayerSkillPoints_Unpatched = nullptr;
ImproveAttributeWhenLevelUp_t ImproveAttributeWhenLevelUp_Unpatched = nullptr;
#if !TALVANE_AE
GetCurrentActorValue_t GetCurrentActorValue_Unpatched = nullptr;
#endif
