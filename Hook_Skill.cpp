#include "Hook_Skill.h"

#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "address/GameItems.h"
#include "address/RVAData.h"
#include "common/IDebugLog.h"
#include "rules/Rules.h"
#include "skse64_common/BranchTrampoline.h"

namespace {

constexpr const char kInactive[] = "the plugin is inactive, the game runs unchanged";

// Items the scan did not find, in table order, for the lines that follow the scan log.
using MissingItems = std::vector<const char*>;

// Resolves one row of the address table into its item (whose assignment logs the item's line).
template <typename Item>
void Locate(MissingItems& missing, Item& item, const char* name, const char* signature, int32_t offset,
            int32_t dispOffset, int32_t instrLength) {
    auto data = std::make_shared<RVAData>();
#if TALVANE_AE
    data->name = name;
#endif
    data->signature = signature;
    data->offset = offset;
    data->dispOffset = dispOffset;
    data->instrLength = instrLength;
    ResolveRVAData(data);
    item = data->effectiveAddress;
    if (!item.GetUIntPtr()) missing.push_back(name);
}

// --- stub emission -------------------------------------------------------------------------------

// Emits one stub of type Code into buffer and hands its entry to use() while the generator still
// exists. The generator never gets more room than the buffer has left, so a stub that does not
// fit throws before a byte lands past the block.
template <typename Code, typename Use>
void BuildStub(BranchTrampoline& buffer, Use use) {
    void* entry = buffer.BeginAlloc();
    Code code(entry, std::min<std::size_t>(4096, buffer.Remain()));
    buffer.CommitAlloc(const_cast<uint8_t*>(code.getCurr()));
    use(reinterpret_cast<uintptr_t>(entry));
}

template <typename Fn>
const void* Target(Fn* fn) {
    return reinterpret_cast<const void*>(fn);
}

// The return into game code: jmp qword ptr [rip+0] with the absolute address right behind it.
void ReturnJump(Xbyak::CodeGenerator& code, uintptr_t address) {
    Xbyak::Label retnLabel;
    code.jmp(code.ptr[code.rip + retnLabel]);
    code.L(retnLabel);
    code.dq(address);
}

void PatchBytes(uintptr_t site, std::initializer_list<uint8_t> bytes) {
    WriteCodeBytes(site, bytes.begin(), bytes.size());
}

// --- checks before the first write ---------------------------------------------------------------

// Bytes a patch expects at its site. Where the game build differs, nothing may be written.
struct Expect {
    const char* item;
    uintptr_t base;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    // Where a differing game build is anticipated, the mismatch is also an assertion report.
    const char* report = nullptr;
    unsigned long reportLine = 0;
};

std::string Hex(const uint8_t* bytes, std::size_t len) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof(byte), i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}

bool Matches(const Expect& e) {
    return std::memcmp(reinterpret_cast<const void*>(e.base + e.offset), e.bytes.data(), e.bytes.size()) == 0;
}

void LogMismatch(const Expect& e) {
    const auto* found = reinterpret_cast<const uint8_t*>(e.base + e.offset);
    _MESSAGE("%s+0x%X holds %s, not %s: %s", e.item, e.offset, Hex(found, e.bytes.size()).c_str(),
             Hex(e.bytes.data(), e.bytes.size()).c_str(), kInactive);
}

// One patch: the bytes it expects and how it is installed. The list of a runtime is installed in
// order, and only when every site of every patch holds what it expects.
struct Patch {
    std::vector<Expect> expects;
    void (*install)();
};

bool AllSitesAsExpected(const std::vector<Patch>& patches) {
    bool ok = true;
    for (const Patch& patch : patches) {
        for (const Expect& e : patch.expects) {
            if (!Matches(e)) {
                if (e.report) IDebugLog::ReportAssertion(__FILE__, e.reportLine, e.report);
                LogMismatch(e);
                ok = false;
            }
        }
    }
    return ok;
}

// Level-up attribute choice, the same in both runtimes: the rule sets the game settings, then runs
// the game function through its unpatched entry.
Patch AttributeLevelUpPatch() {
    return {{{"ImproveAttributeWhenLevelUp", ImproveAttributeWhenLevelUp.GetUIntPtr(), 0,
              {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30}}},  // push rdi; sub rsp, 0x30
            [] {
                struct ImproveAttributeWhenLevelUp_Code : Xbyak::CodeGenerator {
                    ImproveAttributeWhenLevelUp_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                        push(rdi);
                        sub(rsp, 0x30);
                        ReturnJump(*this, ImproveAttributeWhenLevelUp.GetUIntPtr() + 6);
                    }
                };
                BuildStub<ImproveAttributeWhenLevelUp_Code>(g_codegenBuffer, [](uintptr_t stub) {
                    ImproveAttributeWhenLevelUp_Unpatched = reinterpret_cast<ImproveAttributeWhenLevelUp_t>(stub);
                    g_gameTrampoline.WriteJumpViaSlot(ImproveAttributeWhenLevelUp.GetUIntPtr(),
                                                      reinterpret_cast<uintptr_t>(&ImproveAttributeWhenLevelUp_Hook));
                });
                PatchBytes(ImproveAttributeWhenLevelUp.GetUIntPtr() + 0x9B, {0x00});
            }};
}

}  // namespace

// =================================================================================================
#if TALVANE_AE

bool InitRVA() {
    MissingItems missing;

    Locate(missing, g_thePlayer, "g_thePlayer", "F6 C1 04 74 65 49 8B AF 18 01 00 00 48 85 ED 74 59 48 8B D5 48 8B 0D",
           20, 3, 7);
    Locate(missing, g_gameSettingCollection, "g_gameSettingCollection",
           "EB 02 33 FF 48 89 3D ? ? ? ? 48 8B C7 48 8B 5C ? ? 48 83 C4 30 5F C3", 4, 3, 7);
    Locate(missing, kHook_ModifyPerkPool_Ent, "kHook_ModifyPerkPool_Ent",
           "48 85 C0 74 ? 66 0F 6E ? 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 ? C3 48 8B 15 ? ? ? ? 0F "
           "B6 8A 09 0B 00 00 8B C1 03 ? 78",
           28, 0, 0);
    kHook_ModifyPerkPool_Ret = kHook_ModifyPerkPool_Ent.GetUIntPtr() + 29;
    Locate(missing, kHook_SkillCapPatch_Ent, "kHook_SkillCapPatch_Ent",
           "48 8B 0D ? ? 8A 02 48 81 C1 B8 00 00 00 48 8B 01 FF 50 18 44 0F 28 C0", 24, 0, 0);
    kHook_SkillCapPatch_Ret = kHook_SkillCapPatch_Ent.GetUIntPtr() + 5;
    Locate(missing, ImproveSkillLevel_Hook, "ImproveSkillLevel_Hook",
           "F3 0F 10 54 9F 10 41 3B F4 F3 0F 5C 54 9F 0C 0F 92 C0 8B D5 88 44 24 30 45 33 C9 44 88 6C 24 28 49 8B "
           "CF 44 89 6C 24 20 E8 73 FB FF FF FF C6 41 3B F6 72 CC",
           40, 0, 0);
    // The call's displacement is what the whole-level patch rewrites: it has to be a call.
    const bool skillLevelCallFound =
        ImproveSkillLevel_Hook.GetUIntPtr() && *(uint8_t*)ImproveSkillLevel_Hook.GetUIntPtr() == 0xE8;
    if (!skillLevelCallFound)
        IDebugLog::ReportAssertion(__FILE__, __LINE__, "*(uint8_t*)ImproveSkillLevel_Hook.GetUIntPtr() == 0xE8");
    Locate(missing, ImprovePlayerSkillPoints, "ImprovePlayerSkillPoints",
           "48 8B C4 57 41 54 41 55 41 56 41 57 48 81 EC 80 01 00 00 48 C7 44 24 48 FE FF FF FF", 0, 0, 0);
    Locate(missing, ImproveAttributeWhenLevelUp, "ImproveAttributeWhenLevelUp",
           "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 "
           "00 00 84 DB 0F 85 AA 00 00 00",
           -30, 0, 0);
    Locate(missing, GetSkillCoefficients, "GetSkillCoefficients",
           "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 "
           "85 C0 74 32",
           0, 0, 0);
    Locate(missing, GetLevel, "GetLevel",
           "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 "
           "20 5F C3",
           7, 1, 5);
    Locate(missing, GetBaseActorValue, "GetBaseActorValue",
           "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 FA 48 8D B1 50 01 00 00 48 8B D9 4C 8D 44 24 40 0F 57 "
           "C0 8B D7 48 8B CE",
           0, 0, 0);
    Locate(missing, GetEffectiveSkillLevel, "GetEffectiveSkillLevel",
           "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 0F 28 C8 48 8B 4C D8 08 8B 51 60 8B "
           "C2 C1 E8 04 A8 01 74 18 F3 0F 5D 0D",
           0, 0, 0);

    _MESSAGE("InitRVA complete");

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
        {{{"kHook_ModifyPerkPool_Ent", kHook_ModifyPerkPool_Ent.GetUIntPtr(), 0, {0x48, 0x8B, 0x15}}},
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
             ASSERT(ok);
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
        IDebugLog::ReportAssertion(__FILE__, __LINE__, "ok");
        _MESSAGE("ImproveSkillLevel_Hook is out of reach of the game trampoline: %s", kInactive);
        ok = false;
    }
    if (!ok) return false;

    for (const Patch& patch : patches) patch.install();
    return true;
}

// =================================================================================================
#else

bool InitRVA() {
    MissingItems missing;

    Locate(missing, g_thePlayer, "g_thePlayer",
           "F6 C1 04 74 65 4C 8B B7 18 01 00 00 4D 85 F6 74 59 49 8B D6 48 8B 0D ? ? ? ? E8 ? ? ? ? 0F B6 F0 49 8D "
           "4E 30 84 C0 74 16",
           20, 3, 7);
    Locate(missing, g_gameSettingCollection, "g_gameSettingCollection",
           "74 1A 8B 15 ? ? ? ? 48 8B C8 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 EB 02 33 DB 48 89 1D ? ? ? ? 48 83 C4 "
           "30",
           30, 3, 7);
    Locate(missing, kHook_ModifyPerkPool_Ent, "kHook_ModifyPerkPool_Ent",
           "48 85 C0 74 33 66 0F 6E C3 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 5B C3 48 8B 15 ? ? ? ? 0F "
           "B6 8A 01 0B 00 00 8B C1 03 C3 78 08 02 CB 88 8A 01 0B 00 00",
           28, 0, 0);
    kHook_ModifyPerkPool_Ret = kHook_ModifyPerkPool_Ent.GetUIntPtr() + 28;
    Locate(missing, kHook_SkillCapPatch_Ent, "kHook_SkillCapPatch_Ent",
           "48 81 C1 B0 00 00 00 41 0F 29 73 D8 45 0F 29 43 B8 48 8B 01 FF 50 18 F3 44 0F 10 ? ? ? ? 00 0F 28 F0 41 "
           "0F 2F F0 0F 83 74 02 00 00 48 8D 44 24 3C",
           23, 0, 0);
    kHook_SkillCapPatch_Ret = kHook_SkillCapPatch_Ent.GetUIntPtr() + 9;
    Locate(missing, kHook_ExecuteLegendarySkill_Ent, "kHook_ExecuteLegendarySkill_Ent",
           "0F 82 85 00 00 00 48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 F3 0F 10 15 ? ? ? ? 8B 56 1C FF 50 20 "
           "48 8B 05 ? ? ? ? 8B 56 1C 48 8B 88 B0 09 00 00",
           0, 0, 0);
    kHook_ExecuteLegendarySkill_Ret = kHook_ExecuteLegendarySkill_Ent.GetUIntPtr() + 6;
    Locate(missing, kHook_CheckConditionForLegendarySkill_Ent, "kHook_CheckConditionForLegendarySkill_Ent",
           "8B D0 48 8D 8F B0 00 00 00 FF 53 18 0F 2F 05 ? ? ? ? 0F 82 10 0A 00 00 45 33 FF 4C 89 7D 80 44 89 7D 88 "
           "45 33 C0 48 8B 15 ? ? ? ? 48 8D 4D 80",
           0, 0, 0);
    kHook_CheckConditionForLegendarySkill_Ret = kHook_CheckConditionForLegendarySkill_Ent.GetUIntPtr() + 19;
    Locate(missing, kHook_HideLegendaryButton_Ent, "kHook_HideLegendaryButton_Ent",
           "48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 8B D6 FF 50 18 0F 2F 05 ? ? ? ? 72 64 48 8D 05 ? ? ? ? 48 "
           "89 85 C0 00 00 00 4C 89 64 24 20",
           0, 0, 0);
    kHook_HideLegendaryButton_Ret = kHook_HideLegendaryButton_Ent.GetUIntPtr() + 29;
    Locate(missing, ImproveSkillLevel, "ImproveSkillLevel",
           "48 8B 89 B0 09 00 00 B8 01 00 00 00 44 3B C0 44 0F 42 C0 E9 ? ? ? ?", 0, 0, 0);
    Locate(missing, ImprovePlayerSkillPoints, "ImprovePlayerSkillPoints",
           "4C 8B DC 55 56 41 56 48 81 EC 60 01 00 00 8D 42 FA 41 0F 29 7B C8 49 8B E9 0F 28 FA 8B F2 4C 8B F1 83 F8 "
           "11 0F 87 B9 02 00 00",
           0, 0, 0);
    Locate(missing, ImproveAttributeWhenLevelUp, "ImproveAttributeWhenLevelUp",
           "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 "
           "00 00 84 DB 0F 85 AA 00 00 00",
           -30, 0, 0);
    Locate(missing, GetSkillCoefficients, "GetSkillCoefficients",
           "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 "
           "85 C0 74 32",
           0, 0, 0);
    Locate(missing, GetLevel, "GetLevel",
           "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 "
           "20 5F C3",
           7, 1, 5);
    Locate(missing, GetLevelExpForSkillLevel, "GetLevelExpForSkillLevel",
           "F3 0F 58 D3 0F 28 E0 0F 29 34 24 0F 57 F6 0F 28 CA F3 0F 58 CB F3 0F 59 CA F3 0F 59 CD F3 0F 2C C1 66 0F "
           "6E C0 0F 5B C0 F3 0F 5C C8 0F 2F CE 73 04 F3 0F 5C C3",
           -23, 0, 0);
    Locate(missing, GetCurrentActorValue, "GetCurrentActorValue",
           "4C 8B 44 F8 08 41 8B 40 60 C1 E8 12 A8 01 74 38 48 8B 49 40 48 85 C9 74 2F 48 83 79 50 00 74 28 40 B5 01 "
           "0F 57 C0 F3 0F 11 44 24 78 4C 8D 44 24 78 8B D7",
           -44, 0, 0);
    Locate(missing, GetBaseActorValue, "GetBaseActorValue",
           "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 DA 4C 8D 44 24 40 48 8B F9 0F 57 C0 8B D3 F3 0F 11 44 "
           "24 40 48 81 C1 50 01 00 00 E8 ? ? ? ? 84 C0 0F 85 DE 00 00 00",
           0, 0, 0);
    Locate(missing, CalculateEnchantingCost, "CalculateEnchantingCost",
           "48 83 EC 48 0F 29 74 24 30 0F 29 7C 24 20 0F 28 F8 F3 0F 10 05 ? ? ? ? F3 0F 59 C1 F3 0F 10 0D ? ? ? ? E8 "
           "? ? ? ? F3 0F 10 35 ? ? ? ? F3 0F 10 0D ? ? ? ?",
           0, 0, 0);
    Locate(missing, GetEffectiveSkillLevel, "GetEffectiveSkillLevel",
           "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 48 8B 4C D8 08 8B 51 60 8B C2 C1 E8 "
           "04 A8 01 74 1E F3 0F 10 0D ? ? ? ? 0F 2F C1 73 44 0F 57 D2 0F 2F C2 73 3F",
           0, 0, 0);

    for (const char* name : missing) _MESSAGE("%s not found: %s", name, kInactive);
    return missing.empty();
}

bool Hook_Skill_Commit() {
    if (!InitRVA()) return false;

    const uintptr_t improvePoints = ImprovePlayerSkillPoints.GetUIntPtr();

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
        {{{"ImprovePlayerSkillPoints", improvePoints, 0x22B, {0xE8}}},  // call GetLevelExpForSkillLevel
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

#endif
