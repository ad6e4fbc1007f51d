#include "Hook_Skill.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Hook_SkillPatch.h"
#include "address/GameItems.h"
#include "common/IDebugLog.h"
#include "rules/Rules.h"

using namespace hooks;

namespace {

// The address table of runtime 1.5.97, in the order it is resolved and logged.
const TableRow kAddressTable[] = {
    {"g_thePlayer",
     "F6 C1 04 74 65 4C 8B B7 18 01 00 00 4D 85 F6 74 59 49 8B D6 48 8B 0D ? ? ? ? E8 ? ? ? ? 0F B6 F0 49 8D "
     "4E 30 84 C0 74 16",
     20, 3, 7, Assign<g_thePlayer>},
    {"g_gameSettingCollection",
     "74 1A 8B 15 ? ? ? ? 48 8B C8 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 EB 02 33 DB 48 89 1D ? ? ? ? 48 83 C4 "
     "30",
     30, 3, 7, Assign<g_gameSettingCollection>},
    {"kHook_ModifyPerkPool_Ent",
     "48 85 C0 74 33 66 0F 6E C3 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 5B C3 48 8B 15 ? ? ? ? 0F "
     "B6 8A 01 0B 00 00 8B C1 03 C3 78 08 02 CB 88 8A 01 0B 00 00",
     28, 0, 0, Assign<kHook_ModifyPerkPool_Ent>,
     [] { kHook_ModifyPerkPool_Ret = kHook_ModifyPerkPool_Ent.GetUIntPtr() + 28; }},
    {"kHook_SkillCapPatch_Ent",
     "48 81 C1 B0 00 00 00 41 0F 29 73 D8 45 0F 29 43 B8 48 8B 01 FF 50 18 F3 44 0F 10 ? ? ? ? 00 0F 28 F0 41 "
     "0F 2F F0 0F 83 74 02 00 00 48 8D 44 24 3C",
     23, 0, 0, Assign<kHook_SkillCapPatch_Ent>,
     [] { kHook_SkillCapPatch_Ret = kHook_SkillCapPatch_Ent.GetUIntPtr() + 9; }},
    {"kHook_ExecuteLegendarySkill_Ent",
     "0F 82 85 00 00 00 48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 F3 0F 10 15 ? ? ? ? 8B 56 1C FF 50 20 "
     "48 8B 05 ? ? ? ? 8B 56 1C 48 8B 88 B0 09 00 00",
     0, 0, 0, Assign<kHook_ExecuteLegendarySkill_Ent>,
     [] { kHook_ExecuteLegendarySkill_Ret = kHook_ExecuteLegendarySkill_Ent.GetUIntPtr() + 6; }},
    {"kHook_CheckConditionForLegendarySkill_Ent",
     "8B D0 48 8D 8F B0 00 00 00 FF 53 18 0F 2F 05 ? ? ? ? 0F 82 10 0A 00 00 45 33 FF 4C 89 7D 80 44 89 7D 88 "
     "45 33 C0 48 8B 15 ? ? ? ? 48 8D 4D 80",
     0, 0, 0, Assign<kHook_CheckConditionForLegendarySkill_Ent>,
     [] { kHook_CheckConditionForLegendarySkill_Ret = kHook_CheckConditionForLegendarySkill_Ent.GetUIntPtr() + 19; }},
    {"kHook_HideLegendaryButton_Ent",
     "48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 8B D6 FF 50 18 0F 2F 05 ? ? ? ? 72 64 48 8D 05 ? ? ? ? 48 "
     "89 85 C0 00 00 00 4C 89 64 24 20",
     0, 0, 0, Assign<kHook_HideLegendaryButton_Ent>,
     [] { kHook_HideLegendaryButton_Ret = kHook_HideLegendaryButton_Ent.GetUIntPtr() + 29; }},
    {"ImproveSkillLevel",
     "48 8B 89 B0 09 00 00 B8 01 00 00 00 44 3B C0 44 0F 42 C0 E9 ? ? ? ?",
     0, 0, 0, Assign<ImproveSkillLevel>},
    {"ImprovePlayerSkillPoints",
     "4C 8B DC 55 56 41 56 48 81 EC 60 01 00 00 8D 42 FA 41 0F 29 7B C8 49 8B E9 0F 28 FA 8B F2 4C 8B F1 83 F8 "
     "11 0F 87 B9 02 00 00",
     0, 0, 0, Assign<ImprovePlayerSkillPoints>},
    {"ImproveAttributeWhenLevelUp",
     "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 "
     "00 00 84 DB 0F 85 AA 00 00 00",
     -30, 0, 0, Assign<ImproveAttributeWhenLevelUp>},
    {"GetSkillCoefficients",
     "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 "
     "85 C0 74 32",
     0, 0, 0, Assign<GetSkillCoefficients>},
    {"GetLevel",
     "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 "
     "20 5F C3",
     7, 1, 5, Assign<GetLevel>},
    {"GetLevelExpForSkillLevel",
     "F3 0F 58 D3 0F 28 E0 0F 29 34 24 0F 57 F6 0F 28 CA F3 0F 58 CB F3 0F 59 CA F3 0F 59 CD F3 0F 2C C1 66 0F "
     "6E C0 0F 5B C0 F3 0F 5C C8 0F 2F CE 73 04 F3 0F 5C C3",
     -23, 0, 0, Assign<GetLevelExpForSkillLevel>},
    {"GetCurrentActorValue",
     "4C 8B 44 F8 08 41 8B 40 60 C1 E8 12 A8 01 74 38 48 8B 49 40 48 85 C9 74 2F 48 83 79 50 00 74 28 40 B5 01 "
     "0F 57 C0 F3 0F 11 44 24 78 4C 8D 44 24 78 8B D7",
     -44, 0, 0, Assign<GetCurrentActorValue>},
    {"GetBaseActorValue",
     "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 DA 4C 8D 44 24 40 48 8B F9 0F 57 C0 8B D3 F3 0F 11 44 "
     "24 40 48 81 C1 50 01 00 00 E8 ? ? ? ? 84 C0 0F 85 DE 00 00 00",
     0, 0, 0, Assign<GetBaseActorValue>},
    {"CalculateEnchantingCost",
     "48 83 EC 48 0F 29 74 24 30 0F 29 7C 24 20 0F 28 F8 F3 0F 10 05 ? ? ? ? F3 0F 59 C1 F3 0F 10 0D ? ? ? ? E8 "
     "? ? ? ? F3 0F 10 35 ? ? ? ? F3 0F 10 0D ? ? ? ?",
     0, 0, 0, Assign<CalculateEnchantingCost>},
    {"GetEffectiveSkillLevel",
     "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 48 8B 4C D8 08 8B 51 60 8B C2 C1 E8 "
     "04 A8 01 74 1E F3 0F 10 0D ? ? ? ? 0F 2F C1 73 44 0F 57 D2 0F 2F C2 73 3F",
     0, 0, 0, Assign<GetEffectiveSkillLevel>},
};

}  // namespace

bool InitRVA() {
    const MissingItems missing = LocateAll(kAddressTable);
    for (const char* name : missing) _MESSAGE("%s not found: %s", name, kInactive);
    return missing.empty();
}

bool Hook_Skill_Commit() {
    if (!InitRVA()) return false;

    const uintptr_t improvePoints = ImprovePlayerSkillPoints.GetUIntPtr();

    // The stub makes the call of GetLevelExpForSkillLevel in place of the game's, so the call at
    // the site must go there: another plugin's hook of this call keeps the E8 and changes only
    // where it goes, and would be overwritten unseen.
    const int32_t levelExpCall = static_cast<int32_t>(GetLevelExpForSkillLevel.GetUIntPtr() - (improvePoints + 0x230));
    std::vector<uint8_t> levelExpCallBytes = {0xE8, 0, 0, 0, 0};
    std::memcpy(levelExpCallBytes.data() + 1, &levelExpCall, sizeof(levelExpCall));

    const std::vector<Patch> patches = {
        // Formula cap: the jae past the game's fixed maximum (at +0x29 loaded, at +0x31 compared)
        // is never taken.
        {{{"GetEffectiveSkillLevel", GetEffectiveSkillLevel.GetUIntPtr(), 0x34, {0x73, 0x44}}},  // jae +0x44
         [] {
             PatchBytes(GetEffectiveSkillLevel.GetUIntPtr() + 0x34, {0x90, 0x90});
         }},

        // Whole-level raise: the rule takes over the whole function.
        {{{"ImproveSkillLevel", ImproveSkillLevel.GetUIntPtr(), 0, {0x48, 0x8B, 0x89, 0xB0, 0x09, 0x00}}},
         [] {
             g_gameTrampoline.WriteJumpViaSlot(ImproveSkillLevel.GetUIntPtr(),
                                               reinterpret_cast<uintptr_t>(&RaiseSkillLevel_Hook));
         }},

        // Enchantment cost: the rule takes over the whole function.
        {{{"CalculateEnchantingCost", CalculateEnchantingCost.GetUIntPtr(), 0, {0x48, 0x83, 0xEC, 0x48, 0x0F, 0x29}}},
         [] {
             g_gameTrampoline.WriteJumpViaSlot(CalculateEnchantingCost.GetUIntPtr(),
                                               reinterpret_cast<uintptr_t>(&EnchantingCost_Hook));
         }},

        // Player experience from a skill level-up: the stub stands in for the game's call of
        // GetLevelExpForSkillLevel, which the rule makes itself. Written before the entry jump of
        // the same function, so the unpatched entry runs through it too.
        {{{"ImprovePlayerSkillPoints", improvePoints, 0x22B, levelExpCallBytes}},  // call GetLevelExpForSkillLevel
         [] {
             struct ImproveLevelExpBySkillLevel_Code : Xbyak::CodeGenerator {
                 ImproveLevelExpBySkillLevel_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     push(rcx);
                     push(rdx);
                     mov(rdx, rsi);  // the skill's id
                     sub(rsp, 0x20);
                     call(Target(&ImproveLevelExpBySkillLevel_Hook));
                     add(rsp, 0x20);
                     pop(rdx);
                     pop(rcx);
                     ReturnJump(*this, ImprovePlayerSkillPoints.GetUIntPtr() + 0x230);
                 }
             };
             BuildStub<ImproveLevelExpBySkillLevel_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaStub(ImprovePlayerSkillPoints.GetUIntPtr() + 0x22B, stub);
             });
         }},

        // Perk points: the rule does the game's add-and-store of the perk byte itself.
        {{{"kHook_ModifyPerkPool_Ent", kHook_ModifyPerkPool_Ent.GetUIntPtr(), 0, {0x48, 0x8B, 0x15}}},
         [] {
             struct ModifyPerkPool_Code : Xbyak::CodeGenerator {
                 ModifyPerkPool_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(rcx, rbx);  // the change, in bl
                     sub(rsp, 0x20);
                     call(Target(&ModifyPerkPool_Hook));
                     add(rsp, 0x20);
                     ReturnJump(*this, kHook_ModifyPerkPool_Ret);
                 }
             };
             BuildStub<ModifyPerkPool_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaStub(kHook_ModifyPerkPool_Ent.GetUIntPtr(), stub);
             });
         }},

        // Skill cap: the stub puts the rule's cap where the game loads its fixed limit (xmm8) and
        // keeps the base level in xmm0 for the comparison that follows.
        {{{"kHook_SkillCapPatch_Ent", kHook_SkillCapPatch_Ent.GetUIntPtr(), 0, {0xF3, 0x44, 0x0F, 0x10}}},
         [] {
             struct SkillCapPatch_Code : Xbyak::CodeGenerator {
                 SkillCapPatch_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(rcx, rsi);  // the skill's id
                     sub(rsp, 0x30);
                     movss(ptr[rsp + 0x28], xmm0);
                     call(Target(&GetSkillCap_Hook));
                     movss(xmm8, xmm0);
                     movss(xmm0, ptr[rsp + 0x28]);
                     add(rsp, 0x30);
                     ReturnJump(*this, kHook_SkillCapPatch_Ret);
                 }
             };
             BuildStub<SkillCapPatch_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaStub(kHook_SkillCapPatch_Ent.GetUIntPtr(), stub);
             });
         }},

        // Skill experience: the whole function goes to the rule, which calls the unpatched entry.
        {{{"ImprovePlayerSkillPoints", improvePoints, 0, {0x4C, 0x8B, 0xDC, 0x55, 0x56}}},
         [] {
             struct ImprovePlayerSkillPoints_Code : Xbyak::CodeGenerator {
                 ImprovePlayerSkillPoints_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(r11, rsp);
                     push(rbp);
                     push(rsi);
                     ReturnJump(*this, ImprovePlayerSkillPoints.GetUIntPtr() + 5);
                 }
             };
             BuildStub<ImprovePlayerSkillPoints_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 ImprovePlayerSkillPoints_Unpatched = reinterpret_cast<ImprovePlayerSkillPoints_t>(stub);
                 g_gameTrampoline.WriteJumpViaStub(ImprovePlayerSkillPoints.GetUIntPtr(),
                                                   reinterpret_cast<uintptr_t>(&ImprovePlayerSkillPoints_Hook));
             });
         }},

        AttributeLevelUpPatch(),

        // Current actor values: the rule caps skills and calls the unpatched entry.
        {{{"GetCurrentActorValue", GetCurrentActorValue.GetUIntPtr(), 0, {0x40, 0x55, 0x56, 0x57, 0x41, 0x56}}},
         [] {
             struct GetCurrentActorValue_Code : Xbyak::CodeGenerator {
                 GetCurrentActorValue_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     push(rbp);
                     push(rsi);
                     push(rdi);
                     push(r14);
                     ReturnJump(*this, GetCurrentActorValue.GetUIntPtr() + 6);
                 }
             };
             BuildStub<GetCurrentActorValue_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 GetCurrentActorValue_Unpatched = reinterpret_cast<GetCurrentActorValue_t>(stub);
                 g_gameTrampoline.WriteJumpViaSlot(GetCurrentActorValue.GetUIntPtr(),
                                                   reinterpret_cast<uintptr_t>(&GetCurrentActorValue_Hook));
             });
         }},

        // Making a skill legendary: the jb in front of the reset is gone; the rule puts the level
        // the skill keeps into the game setting that the reset code reads next. The three
        // legendary stubs use the game function's outgoing-argument area as the rule's home area.
        {{{"kHook_ExecuteLegendarySkill_Ent",
           kHook_ExecuteLegendarySkill_Ent.GetUIntPtr(),
           0,
           {0x0F, 0x82, 0x85, 0x00, 0x00, 0x00}}},  // jb rel32
         [] {
             struct ExecuteLegendarySkill_Code : Xbyak::CodeGenerator {
                 ExecuteLegendarySkill_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(edx, dword[rsi + 0x1C]);  // the skill's id
                     call(Target(&ExecuteLegendarySkill_Hook));
                     ReturnJump(*this, kHook_ExecuteLegendarySkill_Ret);
                 }
             };
             BuildStub<ExecuteLegendarySkill_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaSlot(kHook_ExecuteLegendarySkill_Ent.GetUIntPtr(), stub);
             });
         }},

        // May the skill be made legendary: a false result sets the carry, so the game's jb to the
        // unmet-requirement path follows the rule.
        {{{"kHook_CheckConditionForLegendarySkill_Ent",
           kHook_CheckConditionForLegendarySkill_Ent.GetUIntPtr(),
           0,
           {0x8B, 0xD0, 0x48, 0x8D, 0x8F, 0xB0, 0x00, 0x00, 0x00, 0xFF, 0x53, 0x18, 0x0F, 0x2F, 0x05}}},
         [] {
             struct CheckConditionForLegendarySkill_Code : Xbyak::CodeGenerator {
                 CheckConditionForLegendarySkill_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(edx, eax);
                     lea(rcx, ptr[rdi + 0xB0]);
                     call(Target(&CheckConditionForLegendarySkill_Hook));
                     cmp(al, 1);
                     ReturnJump(*this, kHook_CheckConditionForLegendarySkill_Ret);
                 }
             };
             BuildStub<CheckConditionForLegendarySkill_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaSlot(kHook_CheckConditionForLegendarySkill_Ent.GetUIntPtr(), stub);
             });
         }},

        // Is the legendary button shown: the same carry trick for the game's jb.
        {{{"kHook_HideLegendaryButton_Ent", kHook_HideLegendaryButton_Ent.GetUIntPtr(), 0, {0x48, 0x8B, 0x0D}}},
         [] {
             struct HideLegendaryButton_Code : Xbyak::CodeGenerator {
                 HideLegendaryButton_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(ecx, esi);
                     call(Target(&HideLegendaryButton_Hook));
                     cmp(al, 1);
                     ReturnJump(*this, kHook_HideLegendaryButton_Ret);
                 }
             };
             BuildStub<HideLegendaryButton_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaSlot(kHook_HideLegendaryButton_Ent.GetUIntPtr(), stub);
             });
         }},
    };

    if (!AllSitesAsExpected(patches)) return false;

    for (const Patch& patch : patches) patch.install();
    return true;
}
