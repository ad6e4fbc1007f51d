// The simulated game of runtime 1.5.97: its game items (items15.S), its layout and the game
// functions behind the scenario actions.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/common/Contract.h"
#include "sim/common/GameData.h"
#include "sim/common/Runtime.h"

extern "C" {
void sim15_ImprovePlayerSkillPoints(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5, uint8_t a6,
                                    bool a7);
// Label on the call instruction at ImprovePlayerSkillPoints+0x22B. CheckLayout holds it to that
// offset, and Sites() replaces the five bytes there.
extern const uint8_t sim15_ImprovePlayerSkillPoints_LevelExpCall[];
float sim15_GetLevelExpForSkillLevel(float level);
bool sim15_GetSkillCoefficients(uint32_t id, float* c1, float* c2, float* c3, float* c4);
float sim15_GetEffectiveSkillLevel(void* owner, uint32_t id);
// Marks the two-byte jae at GetEffectiveSkillLevel+0x34, whose distance byte is also the one that
// --break-item changes.
extern const uint8_t sim15_GetEffectiveSkillLevel_Clamp[];
float sim15_GetCurrentActorValue(void* owner, uint32_t id);
float sim15_GetBaseActorValue(void* owner, uint32_t id);
uint16_t sim15_GetLevel(void* actor);
bool sim15_LevelAtLeast(void* actor, const uint16_t* minimum);
void sim15_ModifyPerkCount(int32_t change, uint32_t mode);
uint64_t sim15_ImproveAttributeWhenLevelUp(void* levelUp, uint8_t v);
// Marks the opcode of the jne at ImproveAttributeWhenLevelUp+0x9A; its distance byte, the one that
// Sites() replaces, is one further on.
extern const uint8_t sim15_ImproveAttributeWhenLevelUp_CarryJump[];
void sim15_ImproveSkillLevel(void* player, uint32_t id, uint32_t count);
float sim15_CalculateEnchantingCost(float base, float skill);
// With execute 0 the scenario asks whether the skill qualifies, with 1 it carries the reset out;
// the result is nonzero for yes.
uint32_t sim15_MakeLegendary(uint32_t id, uint32_t execute);
uint32_t sim15_LegendaryButtonShown(uint32_t id);
// Declared without arguments because this file takes its address and doesn't call it: it is the
// target of the jump that Sites() writes over the level-experience call.
void sim15_LevelExpDetour();
extern const uint8_t sim15_items_end[];

// Each label marks the first byte that a pattern in Items() matches. That can lie well inside a
// function: GetLevelExpForSkillLevel starts 23 bytes before its label, GetCurrentActorValue 44.
// Moving code in front of a label breaks the distances that CheckLayout verifies.
extern const uint8_t sim15_sig_thePlayer[], sim15_sig_gameSettingCollection[], sim15_sig_ModifyPerkPool[],
    sim15_sig_SkillCapPatch[], sim15_sig_ExecuteLegendarySkill[], sim15_sig_CheckConditionForLegendarySkill[],
    sim15_sig_HideLegendaryButton[], sim15_sig_ImprovePlayerSkillPoints[], sim15_sig_ImproveAttributeWhenLevelUp[],
    sim15_sig_GetLevel[], sim15_sig_GetLevelExpForSkillLevel[], sim15_sig_GetCurrentActorValue[];
}

namespace {

using sim::Game;

// Turns a function into a data pointer, for the tables and byte comparisons that treat code as
// bytes.
template <typename F>
const void* Fn(F* f) {
  return reinterpret_cast<const void*>(f);
}
// Drops the const of a code label, because the site tables take writable addresses. The page
// protection is unaffected, so a writer still has to deal with that.
uint8_t* Code(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)); }

// The 17 items of runtime 1.5.97 in the plugin's order, with the byte --break-item changes.
std::vector<sim::GameItem> Items() {
  // Each entry holds name, pattern, address of the match, offset of the byte to break and its new
  // value. A question mark stands for a byte that may differ, so the broken byte has to be a fixed
  // one or the pattern would still match. For GetSkillCoefficients, offset 7 is the 52 after 77,
  // and 0x51 in its place spoils the match.
  return {
      {"g_thePlayer",
       "F6 C1 04 74 65 4C 8B B7 18 01 00 00 4D 85 F6 74 59 49 8B D6 48 8B 0D ? ? ? ? E8 ? ? ? ? 0F B6 F0 49 8D 4E 30 "
       "84 C0 74 16",
       sim15_sig_thePlayer, 0, 0xF7},
      {"g_gameSettingCollection",
       "74 1A 8B 15 ? ? ? ? 48 8B C8 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 EB 02 33 DB 48 89 1D ? ? ? ? 48 83 C4 30",
       sim15_sig_gameSettingCollection, 0, 0x75},
      {"kHook_ModifyPerkPool_Ent",
       "48 85 C0 74 33 66 0F 6E C3 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 5B C3 48 8B 15 ? ? ? ? 0F B6 8A "
       "01 0B 00 00 8B C1 03 C3 78 08 02 CB 88 8A 01 0B 00 00",
       sim15_sig_ModifyPerkPool, 0x0C, 0xF2},
      {"kHook_SkillCapPatch_Ent",
       "48 81 C1 B0 00 00 00 41 0F 29 73 D8 45 0F 29 43 B8 48 8B 01 FF 50 18 F3 44 0F 10 ? ? ? ? 00 0F 28 F0 41 0F 2F "
       "F0 0F 83 74 02 00 00 48 8D 44 24 3C",
       sim15_sig_SkillCapPatch, 9, 0x11},
      {"kHook_ExecuteLegendarySkill_Ent",
       "0F 82 85 00 00 00 48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 F3 0F 10 15 ? ? ? ? 8B 56 1C FF 50 20 48 8B "
       "05 ? ? ? ? 8B 56 1C 48 8B 88 B0 09 00 00",
       sim15_sig_ExecuteLegendarySkill, 2, 0x84},
      {"kHook_CheckConditionForLegendarySkill_Ent",
       "8B D0 48 8D 8F B0 00 00 00 FF 53 18 0F 2F 05 ? ? ? ? 0F 82 10 0A 00 00 45 33 FF 4C 89 7D 80 44 89 7D 88 45 33 "
       "C0 48 8B 15 ? ? ? ? 48 8D 4D 80",
       sim15_sig_CheckConditionForLegendarySkill, 0x15, 0x0F},
      {"kHook_HideLegendaryButton_Ent",
       "48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 8B D6 FF 50 18 0F 2F 05 ? ? ? ? 72 64 48 8D 05 ? ? ? ? 48 89 85 "
       "C0 00 00 00 4C 89 64 24 20",
       sim15_sig_HideLegendaryButton, 0x1E, 0x63},
      {"ImproveSkillLevel", "48 8B 89 B0 09 00 00 B8 01 00 00 00 44 3B C0 44 0F 42 C0 E9 ? ? ? ?",
       Fn(sim15_ImproveSkillLevel), 8, 0x02},
      {"ImprovePlayerSkillPoints",
       "4C 8B DC 55 56 41 56 48 81 EC 60 01 00 00 8D 42 FA 41 0F 29 7B C8 49 8B E9 0F 28 FA 8B F2 4C 8B F1 83 F8 11 0F "
       "87 B9 02 00 00",
       sim15_sig_ImprovePlayerSkillPoints, 0x13, 0x11},
      {"ImproveAttributeWhenLevelUp",
       "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 00 00 84 "
       "DB 0F 85 AA 00 00 00",
       sim15_sig_ImproveAttributeWhenLevelUp, 36, 0xB9},
      {"GetSkillCoefficients",
       "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 85 C0 "
       "74 32",
       Fn(sim15_GetSkillCoefficients), 7, 0x51},
      {"GetLevel",
       "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 20 5F C3",
       sim15_sig_GetLevel, 0, 0x85},
      {"GetLevelExpForSkillLevel",
       "F3 0F 58 D3 0F 28 E0 0F 29 34 24 0F 57 F6 0F 28 CA F3 0F 58 CB F3 0F 59 CA F3 0F 59 CD F3 0F 2C C1 66 0F 6E C0 "
       "0F 5B C0 F3 0F 5C C8 0F 2F CE 73 04 F3 0F 5C C3",
       sim15_sig_GetLevelExpForSkillLevel, 0, 0xF2},
      {"GetCurrentActorValue",
       "4C 8B 44 F8 08 41 8B 40 60 C1 E8 12 A8 01 74 38 48 8B 49 40 48 85 C9 74 2F 48 83 79 50 00 74 28 40 B5 01 0F 57 "
       "C0 F3 0F 11 44 24 78 4C 8D 44 24 78 8B D7",
       sim15_sig_GetCurrentActorValue, 0x0F, 0x37},
      {"GetBaseActorValue",
       "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 DA 4C 8D 44 24 40 48 8B F9 0F 57 C0 8B D3 F3 0F 11 44 24 40 "
       "48 81 C1 50 01 00 00 E8 ? ? ? ? 84 C0 0F 85 DE 00 00 00",
       Fn(sim15_GetBaseActorValue), 0x35, 0xDD},
      {"CalculateEnchantingCost",
       "48 83 EC 48 0F 29 74 24 30 0F 29 7C 24 20 0F 28 F8 F3 0F 10 05 ? ? ? ? F3 0F 59 C1 F3 0F 10 0D ? ? ? ? E8 ? ? "
       "? ? F3 0F 10 35 ? ? ? ? F3 0F 10 0D ? ? ? ?",
       Fn(sim15_CalculateEnchantingCost), 5, 0x11},
      {"GetEffectiveSkillLevel",
       "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 48 8B 4C D8 08 8B 51 60 8B C2 C1 E8 04 A8 "
       "01 74 1E F3 0F 10 0D ? ? ? ? 0F 2F C1 73 44 0F 57 D2 0F 2F C2 73 3F",
       Fn(sim15_GetEffectiveSkillLevel), 0x35, 0x43},
  };
}

// Builds a five-byte near jump. The target must lie within 2 GiB of the site, since the cast would
// otherwise cut the distance short.
std::vector<uint8_t> Rel32Jump(const uint8_t* site, const void* target) {
  // The processor counts the distance from the end of the jump, hence site + 5: from 0x1000 to
  // 0x1100 it is 0xFB, giving E9 FB 00 00 00.
  int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(site + 5));
  std::vector<uint8_t> b{0xE9, 0, 0, 0, 0};
  std::memcpy(&b[1], &rel, 4);
  return b;
}

// Sites the plugin may verify before it writes, outside the bytes its signatures cover; each
// replacement keeps the game's behaviour.
std::vector<sim::PatchSite> Sites() {
  // The first entry puts a jump where a call was; a jump pushes no return address, so the detour
  // must find its own way back. The two prologues lose the redundant 40 prefix of their first push
  // and gain a trailing nop (90), which keeps them six bytes long. The last shortens the jne's
  // distance from 0x0E to 0x0D, so it lands one byte earlier.
  return {
      {"ImprovePlayerSkillPoints+0x22B", Code(sim15_ImprovePlayerSkillPoints_LevelExpCall),
       Rel32Jump(sim15_ImprovePlayerSkillPoints_LevelExpCall, Fn(sim15_LevelExpDetour))},
      {"GetCurrentActorValue+0", Code(Fn(sim15_GetCurrentActorValue)), {0x55, 0x56, 0x57, 0x41, 0x56, 0x90}},
      {"ImproveAttributeWhenLevelUp+0", Code(Fn(sim15_ImproveAttributeWhenLevelUp)), {0x57, 0x48, 0x83, 0xEC, 0x30, 0x90}},
      {"ImproveAttributeWhenLevelUp+0x9B", Code(sim15_ImproveAttributeWhenLevelUp_CarryJump + 1), {0x0D}},
  };
}

// Hands the result back, so that a caller can gather it with &= and go on to the next check.
bool Expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "self-check: %s\n", what);
  return ok;
}

// Compares as many bytes as the list holds, so the caller must make sure that many are readable.
bool Bytes(const void* at, std::initializer_list<uint8_t> want) {
  return std::memcmp(at, std::data(want), want.size()) == 0;
}

// What the plugin derives from each match: match + offset, then through a RIP-relative field.
// Integer arithmetic: the result lies outside the object the match label names.
uintptr_t Resolve(const void* match, int offset, int dispOffset, int instrLength) {
  // Example: g_thePlayer's match + 20 is the instruction 48 8B 0D with four displacement bytes.
  // Its displacement sits at +3 and the instruction is 7 long, so the result is match + 27 +
  // displacement.
  uintptr_t a = reinterpret_cast<uintptr_t>(match) + static_cast<intptr_t>(offset);
  // Zero means that the address itself is the answer. It can't be mistaken for a real field,
  // because an opcode comes before any displacement.
  if (dispOffset) {
    int32_t d;
    // Copied instead of read through a pointer, as the field has no particular alignment inside
    // the code.
    std::memcpy(&d, reinterpret_cast<const void*>(a + dispOffset), 4);
    // The displacement is signed and counts from the next instruction, so both it and the
    // instruction's length are added.
    a += static_cast<intptr_t>(d) + instrLength;
  }
  return a;
}
// The integer form of a function's or variable's address, to compare with what Resolve returns.
template <typename F>
uintptr_t Addr(F* f) {
  return reinterpret_cast<uintptr_t>(f);
}

// Checks that the assembled code has the offsets and bytes that the tables above rely on. It
// doesn't stop at the first failure, so one run lists every misplaced item.
bool CheckLayout() {
  const uint8_t* ipsp = reinterpret_cast<const uint8_t*>(sim15_ImprovePlayerSkillPoints);
  const uint8_t* iawlu = reinterpret_cast<const uint8_t*>(sim15_ImproveAttributeWhenLevelUp);
  const uint8_t* gesl = reinterpret_cast<const uint8_t*>(sim15_GetEffectiveSkillLevel);
  bool ok = true;
  ok &= Expect(Resolve(sim15_sig_thePlayer, 20, 3, 7) == Addr(&sim_g_thePlayer),
               "g_thePlayer's displacement");
  // Offset 30 skips to the 48 89 1D near the pattern's end, the store that fills the global, not a
  // load from it.
  ok &= Expect(Resolve(sim15_sig_gameSettingCollection, 30, 3, 7) == Addr(&sim_g_gameSettingCollection),
               "g_gameSettingCollection's displacement");
  // A near call has one opcode byte and four of displacement, hence 1 and 5 where the loads use 3
  // and 7.
  ok &= Expect(Resolve(sim15_sig_GetLevel, 7, 1, 5) == Addr(sim15_GetLevel), "GetLevel's call");
  // A zero displacement offset makes this a plain distance: the pattern matches inside the
  // function and the start lies before it.
  ok &= Expect(Resolve(sim15_sig_GetLevelExpForSkillLevel, -23, 0, 0) == Addr(sim15_GetLevelExpForSkillLevel),
               "GetLevelExpForSkillLevel 23 bytes before its signature");
  ok &= Expect(Resolve(sim15_sig_GetCurrentActorValue, -44, 0, 0) == Addr(sim15_GetCurrentActorValue),
               "GetCurrentActorValue 44 bytes before its signature");
  ok &= Expect(Resolve(sim15_sig_ImproveAttributeWhenLevelUp, -30, 0, 0) == Addr(iawlu),
               "ImproveAttributeWhenLevelUp 30 bytes before its signature");
  // The pattern leaves the fifth byte of this load open, so it is checked here: 05 makes the
  // operand RIP-relative. The match itself starts at 0x6D - 23 = 0x56 in the function.
  ok &= Expect(Addr(sim15_sig_SkillCapPatch) + 23 - Addr(ipsp) == 0x6D && Bytes(sim15_sig_SkillCapPatch + 23, {0xF3, 0x44, 0x0F, 0x10, 0x05}),
               "SkillCapPatch site: movss xmm8, [rip+limit]");
  // Tests the opcode as well as the target, because four matching displacement bytes behind
  // another opcode would not be a call.
  ok &= Expect(Addr(sim15_ImprovePlayerSkillPoints_LevelExpCall) == Addr(ipsp) + 0x22B && ipsp[0x22B] == 0xE8 &&
                   Resolve(ipsp, 0x22B, 1, 5) == Addr(sim15_GetLevelExpForSkillLevel),
               "ImprovePlayerSkillPoints+0x22B calls GetLevelExpForSkillLevel");
  ok &= Expect(Bytes(ipsp, {0x4C, 0x8B, 0xDC, 0x55, 0x56}), "ImprovePlayerSkillPoints prologue");
  // These are the six bytes, whole instructions, that Sites() replaces with an equivalent
  // encoding; a different prologue would make that replacement change behaviour.
  ok &= Expect(Bytes(Fn(sim15_GetCurrentActorValue), {0x40, 0x55, 0x56, 0x57, 0x41, 0x56}), "GetCurrentActorValue prologue");
  ok &= Expect(Bytes(iawlu, {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30}), "ImproveAttributeWhenLevelUp prologue");
  ok &= Expect(Addr(sim15_ImproveAttributeWhenLevelUp_CarryJump) == Addr(iawlu) + 0x9A && Bytes(iawlu + 0x9A, {0x75, 0x0E}),
               "ImproveAttributeWhenLevelUp+0x9B: the carry-weight jne");
  ok &= Expect(Addr(sim15_GetEffectiveSkillLevel_Clamp) == Addr(gesl) + 0x34 && Bytes(gesl + 0x34, {0x73, 0x44}),
               "GetEffectiveSkillLevel+0x34: jae 73 44");
  // The site is the instruction right after the ret at match + 27.
  ok &= Expect(Bytes(sim15_sig_ModifyPerkPool + 28, {0x48, 0x8B, 0x15}) &&
                   Resolve(sim15_sig_ModifyPerkPool, 28, 3, 7) == Addr(&sim_g_thePlayer),
               "ModifyPerkPool site reads g_thePlayer");
  int32_t limitDisp;
  std::memcpy(&limitDisp, sim15_sig_SkillCapPatch + 28, 4);
  // The pattern fixes the last byte of this displacement as 00. Stored little-endian, that is the
  // top byte, so the value must stay below 0x01000000 and can't be negative, or the pattern would
  // not match.
  ok &= Expect(limitDisp > 0 && limitDisp < 0x01000000, "SkillCapPatch's limit lies ahead, within 16 MiB");
  return ok;
}

// --- scenario actions ---------------------------------------------------------------------------

void* Owner() { return sim::ActorValueOwner(); }

// Every action calls the game's function as the game's own code would, with canaries in the
// registers the call must preserve.
void Grant(uint32_t id, float amount) {
  // The four arguments that the scenarios don't vary come from the shared constants.
  const sim::GrantArguments& a = sim::kGrantArguments;
  sim::Guarded(sim15_ImprovePlayerSkillPoints, Game().progressRecord, id, amount, a.a4, a.a5, a.a6, a.a7 != 0);
}
// The function's first instructions raise a count of 0 to 1, so a raise by 0 acts as a raise by
// one.
void Raise(uint32_t id, uint32_t count) { sim::Guarded(sim15_ImproveSkillLevel, Game().player, id, count); }
// The change is cut to a signed byte and then widened again: -1 stays -1, but 200 arrives as -56.
void PerkChange(int32_t change) { sim::Guarded(sim15_ModifyPerkCount, static_cast<int8_t>(change), 0); }
uint64_t ImproveAttribute(uint32_t attribute) {
  alignas(16) uint8_t levelUp[0x40] = {};
  int32_t a = static_cast<int32_t>(attribute);
  std::memcpy(levelUp + 0x18, &a, 4);
  return sim::Guarded(sim15_ImproveAttributeWhenLevelUp, levelUp, 0);
}
float Current(uint32_t id) {
  // Goes through the object's table, not straight to sim15_GetCurrentActorValue, so a replaced
  // slot takes effect here as well.
  auto slot = reinterpret_cast<float (*)(void*, uint32_t)>(Game().vtbl[sim::kVtblGetCurrent]);
  return sim::Guarded(slot, Owner(), id);
}
float Effective(uint32_t id) { return sim::Guarded(sim15_GetEffectiveSkillLevel, Owner(), id); }
float EnchantCost(float base, float skill) { return sim::Guarded(sim15_CalculateEnchantingCost, base, skill); }
// Shares its game function with MakeLegendary below; the zero keeps this one to the question.
bool LegendaryCheck(uint32_t id) { return sim::Guarded(sim15_MakeLegendary, id, 0) != 0; }
bool LegendaryButton(uint32_t id) { return sim::Guarded(sim15_LegendaryButtonShown, id) != 0; }
bool MakeLegendary(uint32_t id) { return sim::Guarded(sim15_MakeLegendary, id, 1) != 0; }

}  // namespace

int main(int argc, char** argv) {
  sim::Runtime rt;
  rt.name = "1.5.97";
  rt.host = sim::HostGeneration::Skse15;
  // Packed as major, minor, build << 4, sub: build 97 is 0x61, which gives 0x0610 in the low half.
  rt.runtimeVersion = 0x01050610;  // 1.5.97
  rt.skseVersion = 0x02000110;     // 2.0.17
  rt.pluginFile = "Talvane.dll";
  // The same offsets are encoded in the patterns above: B0 00 00 00 is added to the player
  // pointer, 01 0B 00 00 addresses the perk count and B0 09 00 00 the skill record. A change here
  // has to go with one in the assembly.
  rt.layout = {0xB0, 0xB01, 0x9B0};
  rt.callbacks.improvePlayerSkillPoints = sim15_ImprovePlayerSkillPoints;
  rt.callbacks.getCurrent = reinterpret_cast<void*>(sim15_GetCurrentActorValue);
  rt.callbacks.getBase = reinterpret_cast<void*>(sim15_GetBaseActorValue);
  rt.items = Items();
  rt.sites = Sites();
  // The same sites as another plugin would take them: whole instructions, the call's target kept.
  rt.foreignSites = {
      {"ImprovePlayerSkillPoints+0x22B", Code(sim15_ImprovePlayerSkillPoints_LevelExpCall), 5, 1, 5},
      {"GetCurrentActorValue+0", Code(Fn(sim15_GetCurrentActorValue)), 6, -1, 0},
      {"ImproveAttributeWhenLevelUp+0", Code(Fn(sim15_ImproveAttributeWhenLevelUp)), 6, -1, 0},
  };
  // Filled by position. Several neighbours share a signature, such as Current and Effective or the
  // last three, so a swapped pair would compile and run the wrong action.
  rt.actions = {Grant, Raise, PerkChange, ImproveAttribute, Current, Effective, EnchantCost,
                LegendaryCheck, LegendaryButton, MakeLegendary};
  rt.prepare = nullptr;
  rt.checkLayout = CheckLayout;
  return sim::RunSimulatedGame(argc, argv, rt);
}
