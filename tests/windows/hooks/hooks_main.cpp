// Installs every patch of this runtime into a planted image (this program's own code, laid out in
// planted_<variant>.S) and checks what was written: the branches at the sites, the trampoline
// pieces, the stubs byte by byte, the byte patches and the log. With a switch that breaks one
// signature or one site first, it checks instead that nothing at all was written.
//
//   --log=FILE                    log file (required)
//   --dump=DIR                    write each stub's code (without its return address) to DIR/<name>.bin
//   --break-signature=NAME[+OFF]  flip a byte of an item's planted signature before the scan
//   --break-site=NAME+OFF         flip a byte at an item's address + OFF before the scan
//   --expect-log=PATTERN          a log line must match PATTERN ('#' stands for a decimal number)
//   --expect-no-log=PATTERN       no log line may match PATTERN
//   --game-trampoline=above|below TalvaneAE: put the game trampoline where the whole-level raise's
//                                 five-byte call reaches its first (above) or its last (below)
//                                 byte but not the whole of it
//
// Exit status 0 when every check passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Hook_Skill.h"
#include "address/GameItems.h"
#include "common/IDebugLog.h"
#include "rules/Rules.h"
#include "skse64_common/BranchTrampoline.h"

// Test patterns hold '*' and '?': no wildcard expansion of the command line.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Failed checks add up here instead of ending the run, so one run reports every mismatch it meets.
// The final exit status is 1 when this is above zero; bad arguments and a failed set-up leave
// earlier with status 2.
int g_failures = 0;

// Returns nothing and doesn't stop the caller, which is why callers that must give up write
// "return Fail(...), 2": the message is printed first and the value after the comma becomes the
// result.
void Fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++g_failures;
}

std::string Hex(uint64_t v) {
    std::ostringstream text;
    text << std::hex << std::uppercase << v;
    return text.str();
}

void ExpectEq(uint64_t actual, uint64_t expected, const std::string& what) {
    if (actual != expected) Fail(what + ": " + Hex(actual) + ", expected " + Hex(expected));
}

// Reads a signed 32-bit displacement, copied with memcpy because it sits inside an instruction and
// needn't be aligned. Callers add it to the address of the instruction's end; a negative value is
// sign-extended and the unsigned sum wraps round to the lower address.
int32_t Rel32(uintptr_t at) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(at), 4);
    return v;
}

uint64_t U64(uintptr_t at) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(at), 8);
    return v;
}

uint8_t Byte(uintptr_t at) { return *reinterpret_cast<const uint8_t*>(at); }

// Takes functions, data pointers and the planted label arrays alike: an array decays to a pointer
// to its first byte, so Addr(planted_begin) is the label's address.
template <typename Fn>
uintptr_t Addr(Fn* fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

// Code pages aren't writable, so the protection is lifted for the one byte and then put back. The
// change is an XOR: two flips of the same byte with the same mask cancel out.
void FlipByte(uintptr_t at, uint8_t mask) {
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(at), 1, PAGE_EXECUTE_READWRITE, &old);
    *reinterpret_cast<uint8_t*>(at) ^= mask;
    VirtualProtect(reinterpret_cast<void*>(at), 1, old, &old);
}

// This program's code section, where the planted items live.
struct Section {
    const uint8_t* start = nullptr;
    std::size_t size = 0;
};

// Walks the PE headers of the loaded program from its module base. The size is the section's size
// in memory, not its padded size in the file, so the range can be read in full through the
// returned pointer.
Section CodeSection() {
    auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // Six bytes take in the zero after ".text", so a longer name that merely starts with
        // ".text" doesn't match.
        if (std::memcmp(section->Name, ".text", 6) == 0)
            return {base + section->VirtualAddress, section->Misc.VirtualSize};
    }
    // With no such section the start stays null, which main tests before it uses the range.
    return {};
}

// --- the planted image ---------------------------------------------------------------------------

extern "C" uint8_t planted_begin[], planted_end[], planted_player_var[], planted_settings_var[],
    planted_GetLevel_target[];

// For items whose address isn't at their own signature: only the signature label is declared, and
// the table names the place they resolve to by another label.
#define PLANTED(name) extern "C" uint8_t planted_sig_##name[];
// For items that lie in the planted code themselves: one label marks the signature, the other the
// address the item must resolve to. The two may differ.
#define PLANTED_AT(name) extern "C" uint8_t planted_sig_##name[], planted_##name[];
PLANTED(g_thePlayer)
PLANTED(g_gameSettingCollection)
PLANTED(GetLevel)
PLANTED_AT(kHook_ModifyPerkPool_Ent)
PLANTED_AT(kHook_SkillCapPatch_Ent)
PLANTED_AT(ImprovePlayerSkillPoints)
PLANTED_AT(ImproveAttributeWhenLevelUp)
PLANTED_AT(GetSkillCoefficients)
PLANTED_AT(GetBaseActorValue)
PLANTED_AT(GetEffectiveSkillLevel)
#if TALVANE_AE
PLANTED_AT(ImproveSkillLevel_Hook)
#else
PLANTED_AT(kHook_ExecuteLegendarySkill_Ent)
PLANTED_AT(kHook_CheckConditionForLegendarySkill_Ent)
PLANTED_AT(kHook_HideLegendaryButton_Ent)
PLANTED_AT(ImproveSkillLevel)
PLANTED_AT(GetLevelExpForSkillLevel)
PLANTED_AT(GetCurrentActorValue)
PLANTED_AT(CalculateEnchantingCost)
#endif

struct PlantedItem {
    const char* name;
    // Offsets given with --break-signature count from here, while those of --break-site count from
    // the expected address.
    uintptr_t signature;
    uintptr_t expected;  // where the item must resolve
    // A function rather than a stored value, because the table may be built while the arguments
    // are parsed, before the scan has run. The address is read only when the check calls this.
    uintptr_t (*actual)();
    const char* (*typeText)();
};

// The item's own identifier becomes its name, so the command line and the failure messages use the
// same spelling as the code. The lambdas capture nothing and therefore convert to plain function
// pointers.
#define ITEM_AT(item, expected)                                                                                        \
    PlantedItem {                                                                                                      \
#item, Addr(planted_sig_##item), Addr(expected), [] { return item.GetUIntPtr(); },                             \
                                                                                        [] { return item.TypeText(); } \
    }
#define ITEM(item) ITEM_AT(item, planted_##item)

const std::vector<PlantedItem>& Items() {
    // The order matters: CheckInstalledLog looks for each item's log line after that of the item
    // before it, so entries must stand in the order in which the runtime logs them.
    static const std::vector<PlantedItem> items = {
        // Variables and the called function are reached through their instruction's displacement.
        ITEM_AT(g_thePlayer, planted_player_var),
        ITEM_AT(g_gameSettingCollection, planted_settings_var),
        ITEM(kHook_ModifyPerkPool_Ent),
        ITEM(kHook_SkillCapPatch_Ent),
#if TALVANE_AE
        ITEM(ImproveSkillLevel_Hook),
        ITEM(ImprovePlayerSkillPoints),
        ITEM(ImproveAttributeWhenLevelUp),
        ITEM(GetSkillCoefficients),
        ITEM_AT(GetLevel, planted_GetLevel_target),
        ITEM(GetBaseActorValue),
        ITEM(GetEffectiveSkillLevel),
#else
        ITEM(kHook_ExecuteLegendarySkill_Ent),
        ITEM(kHook_CheckConditionForLegendarySkill_Ent),
        ITEM(kHook_HideLegendaryButton_Ent),
        ITEM(ImproveSkillLevel),
        ITEM(ImprovePlayerSkillPoints),
        ITEM(ImproveAttributeWhenLevelUp),
        ITEM(GetSkillCoefficients),
        ITEM_AT(GetLevel, planted_GetLevel_target),
        ITEM(GetLevelExpForSkillLevel),
        ITEM(GetCurrentActorValue),
        ITEM(GetBaseActorValue),
        ITEM(CalculateEnchantingCost),
        ITEM(GetEffectiveSkillLevel),
#endif
    };
    return items;
}

// The name must match exactly, upper and lower case included; null means there is no such item in
// this variant's table.
const PlantedItem* FindItem(const std::string& name) {
    for (const PlantedItem& item : Items())
        if (name == item.name) return &item;
    return nullptr;
}

// --- expected patches ----------------------------------------------------------------------------

uintptr_t Site(uint8_t* label, uintptr_t offset = 0) { return Addr(label) + offset; }

// Slot is a six-byte FF 25 at the site that jumps through an 8-byte address in the trampoline.
// Stub is a five-byte E9 to a 14-byte piece there, made of FF 25, a zero displacement and the
// address. Call is a five-byte E8 straight to its target.
enum class Via { Slot, Stub, Call };

// A branch at a game site: through a slot or a jump stub at a trampoline offset, or a direct call.
struct Branch {
    const char* name;
    uintptr_t site;
    Via via;
    // Counted from the trampoline's base. It plays no part for Via::Call, whose entries pass 0.
    std::size_t trampolineOffset;
    // Where control ends up, not the trampoline piece in between: the address held in the slot or
    // jump stub, or the call's own destination.
    uintptr_t target;
};

// One piece of a stub: plain bytes, a call of a rule, or the return jump with its address.
struct Piece {
    // The kind also fixes how far CheckStub moves on: the number of listed bytes, 5 for a call, 14
    // for a return jump with its address.
    enum Kind { Bytes, Call, Return } kind;
    std::vector<uint8_t> bytes;
    uintptr_t target = 0;
};
// B, C and R keep the tables below readable as a sequence of bytes, calls and returns; C and R
// leave the byte list empty, B leaves the target at 0.
Piece B(std::vector<uint8_t> bytes) { return {Piece::Bytes, std::move(bytes)}; }
Piece C(uintptr_t fn) { return {Piece::Call, {}, fn}; }
Piece R(uintptr_t to) { return {Piece::Return, {}, to}; }

struct Stub {
    const char* name;
    uintptr_t at;
    // Counts the 8-byte return address at the end, which the dumped file leaves out.
    std::size_t size;
    std::vector<Piece> pieces;
};

struct BytePatch {
    const char* name;
    uintptr_t site;
    std::vector<uint8_t> bytes;
};

struct Expected {
    std::vector<Branch> branches;
    std::vector<Stub> stubs;
    std::vector<BytePatch> bytePatches;
    // These two totals catch pieces that were allocated but belong to no entry in the tables,
    // which the checks of single entries can't see.
    std::size_t trampolineUsed;
    std::size_t codegenUsed;
    std::vector<std::pair<const char*, std::pair<uintptr_t, uintptr_t>>> values;  // name, actual, expected
};

// Call this only after Hook_Skill_Commit has succeeded, since it copies the return addresses and
// unpatched pointers that the runtime has set by then. Offsets in both buffers follow the order of
// allocation: each is the sum of the sizes before it, so a new or resized piece shifts those after
// it.
Expected Build() {
    const uintptr_t code = Addr(g_codegenBuffer.Base());
    const uintptr_t ipsp = Site(planted_ImprovePlayerSkillPoints);
    const uintptr_t attr = Site(planted_ImproveAttributeWhenLevelUp);
    const uintptr_t perk = Site(planted_kHook_ModifyPerkPool_Ent);
    const uintptr_t cap = Site(planted_kHook_SkillCapPatch_Ent);
    Expected e;
#if TALVANE_AE
    const uintptr_t tramp = Addr(g_gameTrampoline.Base());
    const uintptr_t effective = Site(planted_GetEffectiveSkillLevel);
    // The jump stubs at 8 and 22 take 14 bytes each, which leads to 36, but the next branch piece
    // is at 56. The 20 bytes between hold the displaced start of ImprovePlayerSkillPoints (6 bytes
    // and a 14-byte return), kept in this buffer because the five-byte call at
    // ImproveSkillLevel_Hook goes there directly.
    e.branches = {
        {"GetEffectiveSkillLevel+0x2C", effective + 0x2C, Via::Slot, 0, code + 0},
        {"kHook_SkillCapPatch_Ent", cap, Via::Stub, 8, code + 14},
        {"kHook_ModifyPerkPool_Ent", perk, Via::Stub, 22, code + 70},
        {"ImprovePlayerSkillPoints", ipsp, Via::Stub, 56, Addr(&ImprovePlayerSkillPoints_Hook)},
        {"ImproveAttributeWhenLevelUp", attr, Via::Slot, 70, Addr(&ImproveAttributeWhenLevelUp_Hook)},
        {"ImproveSkillLevel_Hook", Site(planted_ImproveSkillLevel_Hook), Via::Call, 0, tramp + 36},
        {"ImprovePlayerSkillPoints+0x2D7", ipsp + 0x2D7, Via::Slot, 78, code + 119},
    };
    // Sizes are the sums of the pieces: SkillCapPatch is 17 + 5 + 20 + 14 = 56, so ModifyPerkPool
    // starts at 14 + 56 = 70. SkillEffectiveCapPatch has no return piece, so its 3 + 5 + 6 = 14
    // bytes are the whole stub.
    e.stubs = {
        {"SkillEffectiveCapPatch",
         code + 0,
         14,
         {B({0x48, 0x89, 0xD9}), C(Addr(&GetEffectiveSkillLevel_Hook)), B({0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3})}},
        {"SkillCapPatch",
         code + 14,
         56,
         {B({0x66, 0x44, 0x0F, 0x6E, 0xD1, 0x89, 0xF1, 0x48, 0x83, 0xEC, 0x30, 0xF3, 0x0F, 0x11, 0x44, 0x24, 0x28}),
          C(Addr(&GetSkillCap_Hook)), B({0x66, 0x44, 0x0F, 0x7E, 0xD1, 0xF3, 0x44, 0x0F, 0x10, 0xD0,
                                         0xF3, 0x0F, 0x10, 0x44, 0x24, 0x28, 0x48, 0x83, 0xC4, 0x30}),
          R(cap + 5)}},
        {"ModifyPerkPool",
         code + 70,
         30,
         {B({0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0xF9}), C(Addr(&ModifyPerkPool_Hook)), B({0x48, 0x83, 0xC4, 0x20}),
          R(perk + 0x1D)}},
        {"ImprovePlayerSkillPoints", tramp + 36, 20, {B({0x48, 0x89, 0xE0, 0x57, 0x41, 0x54}), R(ipsp + 6)}},
        {"ImproveAttributeWhenLevelUp", code + 100, 19, {B({0x57, 0x48, 0x83, 0xEC, 0x30}), R(attr + 6)}},
        {"ImproveLevelExpBySkillLevel",
         code + 119,
         46,
         {B({0x50, 0x52, 0xF3, 0x0F, 0x10, 0xC1, 0x48, 0x89, 0xF2, 0x48, 0x83, 0xEC, 0x20}),
          C(Addr(&ImproveLevelExpBySkillLevel_Hook)),
          B({0x48, 0x83, 0xC4, 0x20, 0x5A, 0x58, 0xF3, 0x0F, 0x58, 0x00, 0xF3, 0x0F, 0x11, 0x00}), R(ipsp + 0x2DF)}},
    };
    // The skill cap stub returns to cap + 5, right behind its five-byte jump, so the four bytes
    // there are executed and must be NOPs.
    e.bytePatches = {
        {"kHook_SkillCapPatch_Ent+5", cap + 5, {0x90, 0x90, 0x90, 0x90}},
        {"ImproveAttributeWhenLevelUp+0x9B", attr + 0x9B, {0x00}},
    };
    // The last slot starts at 78 and takes 8 bytes, which makes 86.
    e.trampolineUsed = 86;
    // The last stub starts at 119 and takes 46 bytes, which makes 165.
    e.codegenUsed = 165;
    // The same return addresses and entries as in the stubs, but read from the runtime's own
    // variables: a stub could be right while the pointer that the rules call through is wrong.
    e.values = {
        {"kHook_ModifyPerkPool_Ret", {kHook_ModifyPerkPool_Ret, perk + 29}},
        {"kHook_SkillCapPatch_Ret", {kHook_SkillCapPatch_Ret, cap + 5}},
        {"ImprovePlayerSkillPoints_Unpatched", {Addr(ImprovePlayerSkillPoints_Unpatched), tramp + 36}},
        {"ImproveAttributeWhenLevelUp_Unpatched", {Addr(ImproveAttributeWhenLevelUp_Unpatched), code + 100}},
    };
#else
    const uintptr_t execute = Site(planted_kHook_ExecuteLegendarySkill_Ent);
    const uintptr_t check = Site(planted_kHook_CheckConditionForLegendarySkill_Ent);
    const uintptr_t hide = Site(planted_kHook_HideLegendaryButton_Ent);
    const uintptr_t current = Site(planted_GetCurrentActorValue);
    // Here the pieces follow each other without a gap, 8 bytes for a slot and 14 for a jump stub:
    // 0, 8, 16, 30, 44, 58, 72 and so on. The displaced function starts all lie in the code
    // buffer, as no five-byte call has to reach one.
    e.branches = {
        {"ImproveSkillLevel", Site(planted_ImproveSkillLevel), Via::Slot, 0, Addr(&RaiseSkillLevel_Hook)},
        {"CalculateEnchantingCost", Site(planted_CalculateEnchantingCost), Via::Slot, 8, Addr(&EnchantingCost_Hook)},
        {"ImprovePlayerSkillPoints+0x22B", ipsp + 0x22B, Via::Stub, 16, code + 0},
        {"kHook_ModifyPerkPool_Ent", perk, Via::Stub, 30, code + 34},
        {"kHook_SkillCapPatch_Ent", cap, Via::Stub, 44, code + 64},
        {"ImprovePlayerSkillPoints", ipsp, Via::Stub, 58, Addr(&ImprovePlayerSkillPoints_Hook)},
        {"ImproveAttributeWhenLevelUp", attr, Via::Slot, 72, Addr(&ImproveAttributeWhenLevelUp_Hook)},
        {"GetCurrentActorValue", current, Via::Slot, 80, Addr(&GetCurrentActorValue_Hook)},
        {"kHook_ExecuteLegendarySkill_Ent", execute, Via::Slot, 88, code + 168},
        {"kHook_CheckConditionForLegendarySkill_Ent", check, Via::Slot, 96, code + 190},
        {"kHook_HideLegendaryButton_Ent", hide, Via::Slot, 104, code + 220},
    };
    // Return addresses lie at or behind the end of the branch at the site. The five-byte jump at
    // ipsp + 0x22B resumes at 0x230, directly after it, while the skill cap stub resumes at cap +
    // 9 and skips four further bytes, which therefore need no byte patch in this variant.
    e.stubs = {
        {"ImproveLevelExpBySkillLevel",
         code + 0,
         34,
         {B({0x51, 0x52, 0x48, 0x89, 0xF2, 0x48, 0x83, 0xEC, 0x20}), C(Addr(&ImproveLevelExpBySkillLevel_Hook)),
          B({0x48, 0x83, 0xC4, 0x20, 0x5A, 0x59}), R(ipsp + 0x230)}},
        {"ModifyPerkPool",
         code + 34,
         30,
         {B({0x48, 0x89, 0xD9, 0x48, 0x83, 0xEC, 0x20}), C(Addr(&ModifyPerkPool_Hook)), B({0x48, 0x83, 0xC4, 0x20}),
          R(perk + 0x1C)}},
        {"SkillCapPatch",
         code + 64,
         47,
         {B({0x48, 0x89, 0xF1, 0x48, 0x83, 0xEC, 0x30, 0xF3, 0x0F, 0x11, 0x44, 0x24, 0x28}), C(Addr(&GetSkillCap_Hook)),
          B({0xF3, 0x44, 0x0F, 0x10, 0xC0, 0xF3, 0x0F, 0x10, 0x44, 0x24, 0x28, 0x48, 0x83, 0xC4, 0x30}), R(cap + 9)}},
        {"ImprovePlayerSkillPoints", code + 111, 19, {B({0x49, 0x89, 0xE3, 0x55, 0x56}), R(ipsp + 5)}},
        {"ImproveAttributeWhenLevelUp", code + 130, 19, {B({0x57, 0x48, 0x83, 0xEC, 0x30}), R(attr + 6)}},
        {"GetCurrentActorValue", code + 149, 19, {B({0x55, 0x56, 0x57, 0x41, 0x56}), R(current + 6)}},
        {"ExecuteLegendarySkill",
         code + 168,
         22,
         {B({0x8B, 0x56, 0x1C}), C(Addr(&ExecuteLegendarySkill_Hook)), R(execute + 6)}},
        {"CheckConditionForLegendarySkill",
         code + 190,
         30,
         {B({0x89, 0xC2, 0x48, 0x8D, 0x8F, 0xB0, 0x00, 0x00, 0x00}), C(Addr(&CheckConditionForLegendarySkill_Hook)),
          B({0x3C, 0x01}), R(check + 0x13)}},
        {"HideLegendaryButton",
         code + 220,
         23,
         {B({0x89, 0xF1}), C(Addr(&HideLegendaryButton_Hook)), B({0x3C, 0x01}), R(hide + 0x1D)}},
    };
    e.bytePatches = {
        {"GetEffectiveSkillLevel+0x34", Site(planted_GetEffectiveSkillLevel, 0x34), {0x90, 0x90}},
        {"ImproveAttributeWhenLevelUp+0x9B", attr + 0x9B, {0x00}},
    };
    // The last slot starts at 104 and takes 8 bytes, which makes 112.
    e.trampolineUsed = 112;
    // The last stub starts at 220 and takes 23 bytes, which makes 243.
    e.codegenUsed = 243;
    e.values = {
        {"kHook_ModifyPerkPool_Ret", {kHook_ModifyPerkPool_Ret, perk + 28}},
        {"kHook_SkillCapPatch_Ret", {kHook_SkillCapPatch_Ret, cap + 9}},
        {"kHook_ExecuteLegendarySkill_Ret", {kHook_ExecuteLegendarySkill_Ret, execute + 6}},
        {"kHook_CheckConditionForLegendarySkill_Ret", {kHook_CheckConditionForLegendarySkill_Ret, check + 19}},
        {"kHook_HideLegendaryButton_Ret", {kHook_HideLegendaryButton_Ret, hide + 29}},
        {"ImprovePlayerSkillPoints_Unpatched", {Addr(ImprovePlayerSkillPoints_Unpatched), code + 111}},
        {"ImproveAttributeWhenLevelUp_Unpatched", {Addr(ImproveAttributeWhenLevelUp_Unpatched), code + 130}},
        {"GetCurrentActorValue_Unpatched", {Addr(GetCurrentActorValue_Unpatched), code + 149}},
    };
#endif
    return e;
}

// Follows a branch the way the processor would, from the site to the trampoline piece and from
// there to the target, so a wrong displacement and a wrong stored address show up as separate
// failures.
void CheckBranch(const Branch& b) {
    const std::string name = b.name;
    const uintptr_t piece = Addr(g_gameTrampoline.Base()) + b.trampolineOffset;
    switch (b.via) {
        case Via::Slot:
            ExpectEq(Byte(b.site), 0xFF, name + " opcode");
            ExpectEq(Byte(b.site + 1), 0x25, name + " opcode");
            // The displacement counts from the end of the six-byte instruction, hence + 6; the
            // five-byte jump and call below use + 5.
            ExpectEq(b.site + 6 + Rel32(b.site + 2), piece, name + " slot");
            ExpectEq(U64(piece), b.target, name + " slot target");
            break;
        case Via::Stub:
            ExpectEq(Byte(b.site), 0xE9, name + " opcode");
            ExpectEq(b.site + 5 + Rel32(b.site + 1), piece, name + " jump stub");
            // Eight bytes are read but the mask keeps the low six, FF 25 and four zeros in
            // little-endian order. The zero displacement makes the jump take its address from the
            // bytes directly behind it, at piece + 6.
            ExpectEq(U64(piece) & 0xFFFFFFFFFFFFull, 0x000000000025FFull, name + " jump stub FF 25 00000000");
            ExpectEq(U64(piece + 6), b.target, name + " jump stub target");
            break;
        case Via::Call:
            ExpectEq(Byte(b.site), 0xE8, name + " opcode");
            ExpectEq(b.site + 5 + Rel32(b.site + 1), b.target, name + " call target");
            break;
    }
}

// Walks the expected pieces and moves on by their expected sizes, whatever the memory holds, so
// one wrong byte doesn't put the later comparisons out of step.
void CheckStub(const Stub& s, const std::string& dumpDir) {
    const std::string name = s.name;
    uintptr_t at = s.at;
    uintptr_t codeEnd = 0;
    for (const Piece& p : s.pieces) {
        switch (p.kind) {
            case Piece::Bytes:
                for (std::size_t i = 0; i < p.bytes.size(); ++i)
                    ExpectEq(Byte(at + i), p.bytes[i], name + " byte at +" + Hex(at + i - s.at));
                at += p.bytes.size();
                break;
            case Piece::Call:
                ExpectEq(Byte(at), 0xE8, name + " call at +" + Hex(at - s.at));
                ExpectEq(at + 5 + Rel32(at + 1), p.target, name + " call target");
                at += 5;
                break;
            case Piece::Return:
                ExpectEq(U64(at) & 0xFFFFFFFFFFFFull, 0x000000000025FFull, name + " return jump at +" + Hex(at - s.at));
                ExpectEq(U64(at + 6), p.target, name + " return address");
                // The dump ends here, before the 8-byte address, which is data and would only
                // disturb a disassembly.
                codeEnd = at + 6;
                at += 14;
                break;
        }
    }
    // Both sides come from the table: this checks that the listed pieces add up to the listed
    // size, on which the offsets of the following stubs rest.
    ExpectEq(at - s.at, s.size, name + " size");
    // Written even when bytes above didn't match, so that the actual code can be looked at.
    if (!dumpDir.empty()) {
        const std::string path = dumpDir + "\\" + name + ".bin";
        std::ofstream out(path, std::ios::binary);
        // A stub without a return piece leaves codeEnd at 0 and is written whole.
        out.write(reinterpret_cast<const char*>(s.at), (codeEnd ? codeEnd : at) - s.at);
        if (!out) Fail("cannot write " + path);
    }
}

// --- the log -------------------------------------------------------------------------------------

std::vector<std::string> ReadLines(const std::string& path) {
    // A file that can't be opened yields no lines rather than an error: the wanted patterns then
    // fail, while the unwanted ones pass.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Text after the last visible character would make the match of the whole line fail, so a
        // leftover carriage return is dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// '#' in the pattern matches one or more decimal digits; everything else matches itself.
bool LineMatches(const std::string& line, const std::string& pattern) {
    // There is no backtracking: '#' takes every digit it finds. "took # ms" matches "took 125 ms",
    // but "#5" can't match "125", because nothing is left for the 5.
    std::size_t i = 0;
    for (char c : pattern) {
        if (c == '#') {
            const std::size_t start = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == start) return false;
        } else {
            if (i >= line.size() || line[i] != c) return false;
            ++i;
        }
    }
    // The pattern must cover the whole line; a line that merely begins with it doesn't match.
    return i == line.size();
}

// The search includes the line at index from, so a caller looking for the next match must pass the
// last index + 1.
std::size_t FindLine(const std::vector<std::string>& lines, const std::string& pattern, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (LineMatches(lines[i], pattern)) return i;
    return std::string::npos;
}

void CheckInstalledLog(const std::vector<std::string>& lines) {
    // Index of the first line not yet passed. Other lines may stand between the items; only their
    // order is checked.
    std::size_t at = 0;
    for (const PlantedItem& item : Items()) {
        char line[512];
        // The log gives addresses relative to g_relocBase, as at least eight upper-case hex
        // digits.
        std::snprintf(line, sizeof(line), "%s=%08X", item.typeText(),
                      static_cast<unsigned>(item.expected - g_relocBase));
        // After a miss the position stays where it was, so one missing line doesn't make the items
        // behind it fail as well.
        const std::size_t found = FindLine(lines, line, at);
        if (found == std::string::npos)
            Fail(std::string("log: no '") + line + "' after line " + std::to_string(at) + " for " + item.name);
        else
            at = found + 1;
    }
#if TALVANE_AE
    const std::size_t complete = FindLine(lines, "InitRVA complete");
    const std::size_t doHooks = FindLine(lines, "Do hooks");
    // Stricter than for the items: both lines must come directly after the last item's line, with
    // nothing in between.
    if (complete != at || doHooks != at + 1) Fail("log: 'InitRVA complete' and 'Do hooks' must follow the last item");
#endif
    for (const std::string& line : lines)
        if (line.find("inactive") != std::string::npos || line.find("Assertion") != std::string::npos)
            Fail("log: unexpected line '" + line + "'");
}

#if TALVANE_AE
// The game trampoline of 64 KiB, placed so that the call at ImproveSkillLevel_Hook reaches part of
// it only: above, its start lies within reach of the call's end and its end beyond; below, the
// other way round. Above, the unpatched entry (36 bytes in) is within reach, so only the check of
// the whole block refuses the layout; below, it is not, and the check must come before the first
// patch is written.
bool PlaceGameTrampolinePartlyOutOfReach(bool above) {
    constexpr uintptr_t kSize = 0x10000;
    // The call's displacement counts from its end, five bytes after the site, so the reach is
    // measured from there.
    const uintptr_t callEnd = Addr(planted_ImproveSkillLevel_Hook) + 5;
    const uintptr_t reachTop = callEnd + INT32_MAX;             // the highest target the call reaches
    const uintptr_t reachBottom = callEnd - 0x80000000ull;      // the lowest
    // Rounding down to 64 KiB gives the block that holds the last reachable address. With the
    // call's end at 0x140001005, the top is 0x1C0001004 and the block starts at 0x1C0000000; the
    // bottom is 0xC0001005 and the block starts at 0xC0000000.
    uintptr_t low = above ? reachTop & ~(kSize - 1) : reachBottom & ~(kSize - 1);
    if (!above && low == reachBottom) low -= kSize;
    // The offset of the displaced ImprovePlayerSkillPoints entry in Build's table; the two must
    // change together.
    const uintptr_t entry = low + 36;
    // Fails when the boundary falls too close to an edge of the block, for instance within its
    // first 36 bytes in the "above" case, where the entry would be out of reach too.
    const bool partly = above ? low <= reachTop && low + kSize - 1 > reachTop && entry <= reachTop
                              : low < reachBottom && low + kSize - 1 >= reachBottom && entry < reachBottom;
    if (!partly) return Fail("this image's layout can't place the trampoline partly out of reach"), false;
    // A reserved "module" right above the block makes the trampoline's search end exactly there.
    void* module = VirtualAlloc(reinterpret_cast<void*>(low + kSize), kSize, MEM_RESERVE, PAGE_NOACCESS);
    // VirtualAlloc gives null when the range is already in use, and that ends the set-up here.
    if (module != reinterpret_cast<void*>(low + kSize)) return Fail("no room for the module at " + Hex(low + kSize)), false;
    // The block must lie exactly at the computed place; anywhere else the test would pass or fail
    // for another reason than the one it is meant to show.
    if (!g_gameTrampoline.Create(kSize, module) || Addr(g_gameTrampoline.Base()) != low)
        return Fail("the game trampoline is not at " + Hex(low)), false;
    std::printf("game trampoline at %s, the raise call's end at %s\n", Hex(low).c_str(), Hex(callEnd).c_str());
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string log, dumpDir;
    std::vector<std::string> expectLog, expectNoLog;
    // Addresses and masks are only collected while parsing; they are applied together once the
    // arguments have proved valid.
    std::vector<std::pair<uintptr_t, uint8_t>> breaks;
    std::string gameTrampoline;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the text after the given prefix, or null when the argument doesn't start with
        // it. An empty value such as "--log=" isn't null, so it is accepted here and caught by the
        // later test for an empty log name.
        auto value = [&](const char* key) -> const char* {
            const std::size_t n = std::strlen(key);
            return arg.compare(0, n, key) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char* v = value("--log=")) {
            log = v;
        } else if (const char* v = value("--dump=")) {
            dumpDir = v;
        } else if (const char* v = value("--expect-log=")) {
            expectLog.push_back(v);
        } else if (const char* v = value("--expect-no-log=")) {
            expectNoLog.push_back(v);
        } else if (const char* v = value("--game-trampoline=")) {
            gameTrampoline = v;
            // TALVANE_AE is used as a value here, so it must be defined as 0 or 1 in either
            // variant.
            if (!TALVANE_AE || (gameTrampoline != "above" && gameTrampoline != "below"))
                return Fail("unknown trampoline place " + gameTrampoline), 2;
        } else if (const char* v = value("--break-signature=")) {
            std::string name = v;
            uintptr_t offset = 0;
            if (const std::size_t plus = name.find('+'); plus != std::string::npos) {
                // Base 0 takes decimal as well as hexadecimal with 0x, so "+16" and "+0x10" name
                // the same byte.
                offset = std::strtoull(name.c_str() + plus + 1, nullptr, 0);
                name.resize(plus);
            }
            const PlantedItem* item = FindItem(name);
            if (!item) return Fail("unknown item " + name), 2;
            breaks.push_back({item->signature + offset, 0xFF});
        } else if (const char* v = value("--break-site=")) {
            std::string name = v;
            const std::size_t plus = name.find('+');
            const uintptr_t offset = plus == std::string::npos ? 0 : std::strtoull(name.c_str() + plus + 1, nullptr, 0);
            if (plus != std::string::npos) name.resize(plus);
            const PlantedItem* item = FindItem(name);
            if (!item) return Fail("unknown item " + name), 2;
            // Counts from the address the item should resolve to, so the signature can still be
            // found, provided the byte isn't part of it, and it is the check of the site that has
            // to refuse.
            breaks.push_back({item->expected + offset, 0x01});
        } else {
            return Fail("unknown argument " + arg), 2;
        }
    }
    if (log.empty()) return Fail("--log is required"), 2;
    if (!dumpDir.empty()) CreateDirectoryA(dumpDir.c_str(), nullptr);

    IDebugLog::Open(log.c_str());
    // Must come before the copy of the code section is taken, or these deliberate changes would be
    // reported as patches.
    for (const auto& [at, mask] : breaks) FlipByte(at, mask);

    const Section text = CodeSection();
    // The comparison with the copy covers this section only; planted code outside it could be
    // patched without being noticed.
    if (!text.start || Addr(planted_begin) < Addr(text.start) || Addr(planted_end) > Addr(text.start) + text.size)
        return Fail("the planted image is not inside the code section"), 2;
    const std::vector<uint8_t> before(text.start, text.start + text.size);

#if TALVANE_AE
    if (!gameTrampoline.empty() && !PlaceGameTrampolinePartlyOutOfReach(gameTrampoline == "above")) return 2;
#endif
    if (!g_gameTrampoline.Create(0x10000, nullptr) || !g_codegenBuffer.Create(0x10000, nullptr))
        return Fail("no trampoline"), 2;
    // Any deliberate damage or bad trampoline place turns the expectation round: the commit must
    // return false and leave no trace.
    const bool broken = !breaks.empty() || !gameTrampoline.empty();

    const bool installed = Hook_Skill_Commit();
    // The log is closed before it is read back, so that what was written to it is in the file.
    IDebugLog::Close();
    const std::vector<std::string> lines = ReadLines(log);

    if (!broken) {
        if (!installed) Fail("Hook_Skill_Commit returned false");
        for (const PlantedItem& item : Items()) ExpectEq(item.actual(), item.expected, item.name);
        const Expected e = Build();
        for (const auto& [name, v] : e.values) ExpectEq(v.first, v.second, name);
        for (const Branch& b : e.branches) CheckBranch(b);
        for (const Stub& s : e.stubs) CheckStub(s, dumpDir);
        for (const BytePatch& p : e.bytePatches)
            for (std::size_t i = 0; i < p.bytes.size(); ++i)
                ExpectEq(Byte(p.site + i), p.bytes[i], std::string(p.name) + " byte " + std::to_string(i));
        ExpectEq(g_gameTrampoline.Allocated(), e.trampolineUsed, "game trampoline used");
        ExpectEq(g_codegenBuffer.Allocated(), e.codegenUsed, "code buffer used");
        CheckInstalledLog(lines);
    } else {
        if (installed) Fail("Hook_Skill_Commit returned true");
        // Only the first changed byte is reported, since one patch alone would otherwise give a
        // long list.
        if (std::memcmp(before.data(), text.start, text.size) != 0) {
            for (std::size_t i = 0; i < text.size; ++i)
                if (before[i] != text.start[i]) {
                    Fail("code changed at " + Hex(Addr(text.start) + i));
                    break;
                }
        }
        // An installation that is refused must not even have reserved pieces: both buffers stay at
        // 0 bytes used and the pointers below stay null.
        ExpectEq(g_gameTrampoline.Allocated(), 0, "game trampoline used");
        ExpectEq(g_codegenBuffer.Allocated(), 0, "code buffer used");
        ExpectEq(Addr(ImprovePlayerSkillPoints_Unpatched), 0, "ImprovePlayerSkillPoints_Unpatched");
        ExpectEq(Addr(ImproveAttributeWhenLevelUp_Unpatched), 0, "ImproveAttributeWhenLevelUp_Unpatched");
    }
    // The patterns are checked whether or not the installation was meant to succeed, so a test can
    // also require the message that explains a refusal.
    for (const std::string& pattern : expectLog)
        if (FindLine(lines, pattern) == std::string::npos) Fail("log: no line matches '" + pattern + "'");
    for (const std::string& pattern : expectNoLog)
        if (FindLine(lines, pattern) != std::string::npos) Fail("log: a line matches '" + pattern + "'");

    if (g_failures) {
        std::printf("--- log ---\n");
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    }
    // The second format has no placeholder; the surplus argument is evaluated and ignored, which
    // printf allows.
    std::printf(g_failures ? "%d check(s) failed\n" : "all checks passed\n", g_failures);
    return g_failures ? 1 : 0;
}
