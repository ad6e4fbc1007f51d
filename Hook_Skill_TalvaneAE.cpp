#include "Hook_Skill.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "Hook_SkillPatch.h"
#include "address/GameItems.h"
#include "common/IDebugLog.h"
#include "rules/Rules.h"

using namespace hooks;

namespace {

bool SkillLevelCallFound() {
    return ImproveSkillLevel_Hook.GetUIntPtr() && *(uint8_t*)ImproveSkillLevel_Hook.GetUIntPtr() == 0xE8;
}

// The address table of runtime 1.6.x, in the order it is resolved and logged.
const TableRow kAddressTable[] = {
    {"g_thePlayer",
     "F6 C1 04 74 65 49 8B AF 18 01 00 00 48 85 ED 74 59 48 8B D5 48 8B 0D",
     20, 3, 7, Assign<g_thePlayer>},
    {"g_gameSettingCollection",
     "EB 02 33 FF 48 89 3D ? ? ? ? 48 8B C7 48 8B 5C ? ? 48 83 C4 30 5F C3",
     4, 3, 7, Assign<g_gameSettingCollection>},
    {"kHook_ModifyPerkPool_Ent",
     "48 85 C0 74 ? 66 0F 6E ? 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 ? C3 48 8B 15 ? ? ? ? 0F "
     "B6 8A 09 0B 00 00 8B C1 03 ? 78",
     28, 0, 0, Assign<kHook_ModifyPerkPool_Ent>,
     [] { kHook_ModifyPerkPool_Ret = kHook_ModifyPerkPool_Ent.GetUIntPtr() + 29; }},
    {"kHook_SkillCapPatch_Ent",
     "48 8B 0D ? ? 8A 02 48 81 C1 B8 00 00 00 48 8B 01 FF 50 18 44 0F 28 C0",
     24, 0, 0, Assign<kHook_SkillCapPatch_Ent>,
     [] { kHook_SkillCapPatch_Ret = kHook_SkillCapPatch_Ent.GetUIntPtr() + 5; }},
    {"ImproveSkillLevel_Hook",
     "F3 0F 10 54 9F 10 41 3B F4 F3 0F 5C 54 9F 0C 0F 92 C0 8B D5 88 44 24 30 45 33 C9 44 88 6C 24 28 49 8B "
     "CF 44 89 6C 24 20 E8 73 FB FF FF FF C6 41 3B F6 72 CC",
     40, 0, 0, Assign<ImproveSkillLevel_Hook>,
     [] {
         // The call's displacement is what the whole-level patch rewrites: it has to be a call. An
         // item that was not found is reported with the others below, not as a broken call.
         if (ImproveSkillLevel_Hook.GetUIntPtr() && !SkillLevelCallFound())
             IDebugLog::ReportAssertion(kReportFile, __LINE__,
                                        "*(uint8_t*)ImproveSkillLevel_Hook.GetUIntPtr() == 0xE8");
     }},
    {"ImprovePlayerSkillPoints",
     "48 8B C4 57 41 54 41 55 41 56 41 57 48 81 EC 80 01 00 00 48 C7 44 24 48 FE FF FF FF",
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
    {"GetBaseActorValue",
     "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 FA 48 8D B1 50 01 00 00 48 8B D9 4C 8D 44 24 40 0F 57 "
     "C0 8B D7 48 8B CE",
     0, 0, 0, Assign<GetBaseActorValue>},
    {"GetEffectiveSkillLevel",
     "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 0F 28 C8 48 8B 4C D8 08 8B 51 60 8B "
     "C2 C1 E8 04 A8 01 74 18 F3 0F 5D 0D",
     0, 0, 0, Assign<GetEffectiveSkillLevel>},
};

}  // namespace

bool InitRVA() {
    const MissingItems missing = LocateAll(kAddressTable);

    _MESSAGE("InitRVA complete");

    const bool skillLevelCallFound = SkillLevelCallFound();
    for (const char* name : missing) _MESSAGE("%s not found: %s", name, kInactive);
    if (ImproveSkillLevel_Hook.GetUIntPtr() && !skillLevelCallFound)
        _MESSAGE("ImproveSkillLevel_Hook holds %02X, not a call (E8): %s",
                 *(uint8_t*)ImproveSkillLevel_Hook.GetUIntPtr(), kInactive);
    return missing.empty() && skillLevelCallFound;
}

bool Hook_Skill_Commit() {
    if (!InitRVA()) return false;
    _MESSAGE("Do hooks");

    const uintptr_t improvePoints = ImprovePlayerSkillPoints.GetUIntPtr();
    const uintptr_t effective = GetEffectiveSkillLevel.GetUIntPtr();

    // Where the game adds a skill level-up's player experience to its total and stores it.
    constexpr uint32_t entOffset = 0x2D7;
    static const uint8_t expectedCode[] = {0xF3, 0x0F, 0x58, 0x08,   // addss xmm1, dword ptr [rax]
                                           0xF3, 0x0F, 0x11, 0x08};  // movss dword ptr [rax], xmm1

    const std::vector<Patch> patches = {
        // Formula cap: the stub replaces the minss against the game's fixed maximum and ends the
        // function itself (its add rsp / pop rbx / ret), with the rule's xmm0 as the result.
        {{{"GetEffectiveSkillLevel", effective, 0x2C, {0xF3, 0x0F, 0x5D, 0x0D}}},  // minss xmm1, [rip+disp32]
         [] {
             struct SkillEffectiveCapPatch_Code : Xbyak::CodeGenerator {
                 SkillEffectiveCapPatch_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(rcx, rbx);  // the id, sign-extended by the game
                     call(Target(&GetEffectiveSkillLevel_Hook));
                     add(rsp, 0x20);
                     pop(rbx);
                     ret();
                 }
             };
             BuildStub<SkillEffectiveCapPatch_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaSlot(GetEffectiveSkillLevel.GetUIntPtr() + 0x2C, stub);
             });
         }},

        // Skill cap: movss xmm10, [rip+disp32] loads the fixed limit; the jump takes its first five
        // bytes and the other four become no-ops. ecx is live in the game code after the site.
        {{{"kHook_SkillCapPatch_Ent", kHook_SkillCapPatch_Ent.GetUIntPtr(), 0, {0xF3, 0x44, 0x0F, 0x10, 0x15}}},
         [] {
             struct SkillCapPatch_Code : Xbyak::CodeGenerator {
                 SkillCapPatch_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     movd(xmm10, ecx);
                     mov(ecx, esi);
                     sub(rsp, 0x30);
                     movss(ptr[rsp + 0x28], xmm0);  // the base level, which the game compares next
                     call(Target(&GetSkillCap_Hook));
                     movd(ecx, xmm10);
                     movss(xmm10, xmm0);
                     movss(xmm0, ptr[rsp + 0x28]);
                     add(rsp, 0x30);
                     ReturnJump(*this, kHook_SkillCapPatch_Ret);
                 }
             };
             BuildStub<SkillCapPatch_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaStub(kHook_SkillCapPatch_Ent.GetUIntPtr(), stub);
             });
             PatchBytes(kHook_SkillCapPatch_Ent.GetUIntPtr() + 5, {0x90, 0x90, 0x90, 0x90});
         }},

        // Perk points: the rule does the game's add-and-store of the perk byte itself.
        // The signature leaves the register of the change open ("03 ?"); the stub reads rdi, so the
        // game's add must be add eax, edi.
        {{{"kHook_ModifyPerkPool_Ent", kHook_ModifyPerkPool_Ent.GetUIntPtr(), 0, {0x48, 0x8B, 0x15}},
          {"kHook_ModifyPerkPool_Ent", kHook_ModifyPerkPool_Ent.GetUIntPtr(), 0x10, {0x03, 0xC7}}},
         [] {
             struct ModifyPerkPool_Code : Xbyak::CodeGenerator {
                 ModifyPerkPool_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     sub(rsp, 0x20);
                     mov(rcx, rdi);  // the change, in dil
                     call(Target(&ModifyPerkPool_Hook));
                     add(rsp, 0x20);
                     ReturnJump(*this, kHook_ModifyPerkPool_Ret);
                 }
             };
             BuildStub<ModifyPerkPool_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaStub(kHook_ModifyPerkPool_Ent.GetUIntPtr(), stub);
             });
         }},

        // Skill experience: the whole function goes to the rule. Its unpatched entry lies in the
        // game trampoline, because the whole-level raise below calls it with a five-byte call.
        {{{"ImprovePlayerSkillPoints", improvePoints, 0, {0x48, 0x8B, 0xC4, 0x57, 0x41, 0x54}}},
         [] {
             struct ImprovePlayerSkillPoints_Code : Xbyak::CodeGenerator {
                 ImprovePlayerSkillPoints_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     mov(rax, rsp);
                     push(rdi);
                     push(r12);
                     ReturnJump(*this, ImprovePlayerSkillPoints.GetUIntPtr() + 6);
                 }
             };
             BuildStub<ImprovePlayerSkillPoints_Code>(g_gameTrampoline, [](uintptr_t stub) {
                 ImprovePlayerSkillPoints_Unpatched = reinterpret_cast<ImprovePlayerSkillPoints_t>(stub);
             });
             g_gameTrampoline.WriteJumpViaStub(ImprovePlayerSkillPoints.GetUIntPtr(),
                                               reinterpret_cast<uintptr_t>(&ImprovePlayerSkillPoints_Hook));
         }},

        AttributeLevelUpPatch(),

        // Whole-level raise: its grant of one level's points calls the unpatched entry, so those
        // points bypass the experience rule. The call's reach is checked before the first write.
        {{{"ImproveSkillLevel_Hook", ImproveSkillLevel_Hook.GetUIntPtr(), 0, {0xE8}}},  // call rel32
         [] {
             const bool ok = g_gameTrampoline.WriteDirectCall(
                 ImproveSkillLevel_Hook.GetUIntPtr(), reinterpret_cast<uintptr_t>(ImprovePlayerSkillPoints_Unpatched));
             if (!ok) IDebugLog::AssertionFailed(kReportFile, __LINE__, "ok");
         }},

        // Player experience from a skill level-up: the stub scales the amount, then does the
        // game's add and store (the jump is six bytes; the other two are never reached).
        {{{"ImprovePlayerSkillPoints", improvePoints, entOffset,
           std::vector<uint8_t>(std::begin(expectedCode), std::end(expectedCode)),
           "memcmp((void*)(ImprovePlayerSkillPoints.GetUIntPtr() + entOffset), expectedCode, sizeof(expectedCode)) "
           "== 0",
           __LINE__}},
         [] {
             struct ImproveLevelExpBySkillLevel_Code : Xbyak::CodeGenerator {
                 ImproveLevelExpBySkillLevel_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                     push(rax);  // the player's experience total
                     push(rdx);
                     movss(xmm0, xmm1);
                     mov(rdx, rsi);
                     sub(rsp, 0x20);
                     call(Target(&ImproveLevelExpBySkillLevel_Hook));
                     add(rsp, 0x20);
                     pop(rdx);
                     pop(rax);
                     addss(xmm0, dword[rax]);
                     movss(dword[rax], xmm0);
                     ReturnJump(*this, ImprovePlayerSkillPoints.GetUIntPtr() + 0x2DF);
                 }
             };
             BuildStub<ImproveLevelExpBySkillLevel_Code>(g_codegenBuffer, [](uintptr_t stub) {
                 g_gameTrampoline.WriteJumpViaSlot(ImprovePlayerSkillPoints.GetUIntPtr() + entOffset, stub);
             });
         }},
    };

    bool ok = AllSitesAsExpected(patches);
    // The unpatched entry will lie somewhere in the game trampoline: all of it must be in reach of
    // the five-byte call, or the call could not be written once the other patches are in.
    const uintptr_t callEnd = ImproveSkillLevel_Hook.GetUIntPtr() + 5;
    const uintptr_t low = reinterpret_cast<uintptr_t>(g_gameTrampoline.Base());
    const uintptr_t high = low + g_gameTrampoline.Size();
    if (static_cast<int64_t>(low - callEnd) < INT32_MIN || static_cast<int64_t>(high - callEnd) > INT32_MAX) {
        IDebugLog::ReportAssertion(kReportFile, __LINE__, "ok");
        _MESSAGE("ImproveSkillLevel_Hook is out of reach of the game trampoline: %s", kInactive);
        ok = false;
    }
    if (!ok) return false;

    for (const Patch& patch : patches) patch.install();
    return true;
}
