// Skyrim SE 1.6.640 stand-in: the runtime's items, sites and game functions for the common
// simulated game. The game code itself is GameCode16.S.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sim/common/Contract.h"
#include "sim/common/GameData.h"
#include "sim/common/Runtime.h"

extern "C" {
// GameCode16.S
extern uint8_t sim16_layoutStart[], sim16_layoutEnd[];
extern uint8_t sim16_ImprovePlayerSkillPoints[], sim16_ipspCredit[];
extern uint8_t sim16_skillCapSignature[], sim16_skillCapPlayerDisp[], sim16_skillCapSite[];
extern uint8_t sim16_raiseLoop[], sim16_raiseCall[];
extern uint8_t sim16_geslClamp[];
extern uint8_t sim16_GetBaseActorValue[];
extern uint8_t sim16_iawluCarryJump[];
extern uint8_t sim16_perkSignature[], sim16_perkSite[], sim16_perkAdd[];
extern uint8_t sim16_GetSkillCoefficients[];
extern uint8_t sim16_playerUse[], sim16_collectionUse[], sim16_levelUse[];
extern uint8_t sim16_farBlock[], sim16_farBlockEnd[];

void sim16_OwnerGetBase();
void sim16_ImproveSkillLevel(void* player, uint32_t id, uint32_t count);
void sim16_ModifyPerkPool(int8_t change);
uint64_t sim16_ImproveAttributeWhenLevelUp(void* levelUp, uint8_t flag);
float sim16_GetEffectiveSkillLevel(void* owner, uint32_t id);
}

// The grant has the game's seven arguments; declared apart so that the callback type matches.
extern "C" void sim16_ImprovePlayerSkillPoints_fn(void* record, uint32_t id, float amount, uint64_t a4,
                                                  uint32_t a5, uint8_t a6, bool a7)
    __asm__("sim16_ImprovePlayerSkillPoints");

namespace {

using sim::Game;

template <typename F>
uint8_t* CodeOf(F* f) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(f));
}
uint8_t* const kGesl = CodeOf(&sim16_GetEffectiveSkillLevel);
uint8_t* const kIawlu = CodeOf(&sim16_ImproveAttributeWhenLevelUp);

constexpr std::size_t kActorValueOwner = 0xB8;
constexpr std::size_t kPerkCount = 0xB09;
constexpr std::size_t kSkillProgress = 0x9B8;  // read by the whole-level raise in GameCode16.S

// Where the SkillCapPatch load finds the player: the game's signature fixes the upper half of
// that load's displacement, 0x028A.
constexpr uint32_t kFarDisplacement = 0x028A8000;

int32_t Rel32(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void WriteRel32(uint8_t* at, int32_t v) {
  DWORD old = 0;
  VirtualProtect(at, 4, PAGE_EXECUTE_READWRITE, &old);
  std::memcpy(at, &v, sizeof v);
  VirtualProtect(at, 4, old, &old);
  FlushInstructionCache(GetCurrentProcess(), at, 4);
}

// The far copy of the player pointer, inside the large zeroed block of the image.
void** g_farPlayer = nullptr;

void Prepare() {
  uint8_t* end = sim16_skillCapPlayerDisp + 4;
  auto slot = reinterpret_cast<uintptr_t>(end) + kFarDisplacement;
  if (slot < reinterpret_cast<uintptr_t>(sim16_farBlock) ||
      slot + sizeof(void*) > reinterpret_cast<uintptr_t>(sim16_farBlockEnd)) {
    std::fprintf(stderr, "layout: the far player slot %p lies outside the block %p..%p\n",
                 reinterpret_cast<void*>(slot), static_cast<void*>(sim16_farBlock),
                 static_cast<void*>(sim16_farBlockEnd));
    return;  // checkLayout reports the failure
  }
  g_farPlayer = reinterpret_cast<void**>(slot);
  *g_farPlayer = sim_g_thePlayer;
  WriteRel32(sim16_skillCapPlayerDisp, static_cast<int32_t>(kFarDisplacement));
}

bool Expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "layout: %s\n", what);
  return ok;
}

bool Bytes(const uint8_t* at, std::initializer_list<uint8_t> want) {
  return std::memcmp(at, want.begin(), want.size()) == 0;
}

bool CheckLayout() {
  bool ok = true;
  const uint8_t* ipsp = sim16_ImprovePlayerSkillPoints;
  ok &= Expect(g_farPlayer && *g_farPlayer == sim_g_thePlayer, "far player slot not set");
  uint32_t disp = static_cast<uint32_t>(Rel32(sim16_skillCapPlayerDisp));
  ok &= Expect(disp >= 0x028A0000 && disp <= 0x028AFFFF, "SkillCapPatch load displacement not 0x028Axxxx");
  ok &= Expect(sim16_skillCapSite == sim16_skillCapSignature + 24, "SkillCapPatch site not at match + 24");
  ok &= Expect(Bytes(sim16_skillCapSite, {0xF3, 0x44, 0x0F, 0x10, 0x15}), "SkillCapPatch site is not movss xmm10, [rip+x]");
  ok &= Expect(Bytes(ipsp, {0x48, 0x8B, 0xC4, 0x57, 0x41, 0x54}), "ImprovePlayerSkillPoints prologue");
  ok &= Expect(sim16_ipspCredit == ipsp + 0x2D7, "experience credit not at ImprovePlayerSkillPoints+0x2D7");
  ok &= Expect(Bytes(sim16_ipspCredit, {0xF3, 0x0F, 0x58, 0x08, 0xF3, 0x0F, 0x11, 0x08}), "bytes at +0x2D7");
  ok &= Expect(sim16_raiseCall == sim16_raiseLoop + 40 && sim16_raiseCall[0] == 0xE8, "raise call not at match + 40");
  ok &= Expect(sim16_raiseCall + 5 + Rel32(sim16_raiseCall + 1) == ipsp, "raise call does not reach ImprovePlayerSkillPoints");
  ok &= Expect(sim16_geslClamp == kGesl + 0x2C &&
                   Bytes(sim16_geslClamp, {0xF3, 0x0F, 0x5D, 0x0D}),
               "GetEffectiveSkillLevel+0x2C is not minss xmm1, [rip+x]");
  const uint8_t* iawlu = kIawlu;
  ok &= Expect(Bytes(iawlu, {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30}), "ImproveAttributeWhenLevelUp prologue");
  ok &= Expect(sim16_iawluCarryJump == iawlu + 0x9A && iawlu[0x9A] == 0x75, "jne rel8 not at ImproveAttributeWhenLevelUp+0x9A");
  ok &= Expect(sim16_perkSite == sim16_perkSignature + 28 && sim16_perkAdd == sim16_perkSite + 20,
               "ModifyPerkPool site not at match + 28");
  const uint8_t* level = sim16_levelUse + 7;
  ok &= Expect(level + 5 + Rel32(level + 1) == reinterpret_cast<const uint8_t*>(&sim_GetLevel), "GetLevel call");
  return ok;
}

// Every action calls the game's function as the game's own code would, with canaries in the
// registers the call must preserve.
void Grant(uint32_t id, float amount) {
  const sim::GrantArguments& a = sim::kGrantArguments;
  sim::Guarded(sim16_ImprovePlayerSkillPoints_fn, Game().progressRecord, id, amount, a.a4, a.a5, a.a6, a.a7 != 0);
}

void Raise(uint32_t id, uint32_t count) { sim::Guarded(sim16_ImproveSkillLevel, Game().player, id, count); }

void PerkChange(int32_t change) { sim::Guarded(sim16_ModifyPerkPool, static_cast<int8_t>(change)); }

uint64_t ImproveAttribute(uint32_t attribute) {
  alignas(8) uint8_t levelUp[0x40] = {};
  int32_t id = static_cast<int32_t>(attribute);
  std::memcpy(levelUp + 0x18, &id, sizeof id);
  return sim::Guarded(sim16_ImproveAttributeWhenLevelUp, levelUp, 0);
}

float Current(uint32_t id) {
  void* owner = sim::ActorValueOwner();
  auto slot = reinterpret_cast<float (*)(void*, uint32_t)>((*static_cast<void***>(owner))[sim::kVtblGetCurrent]);
  return sim::Guarded(slot, owner, id);
}

float Effective(uint32_t id) { return sim::Guarded(sim16_GetEffectiveSkillLevel, sim::ActorValueOwner(), id); }

sim::Runtime MakeRuntime() {
  sim::Runtime rt;
  rt.name = "1.6.640";
  rt.host = sim::HostGeneration::Skse16;
  rt.runtimeVersion = 0x01062800;
  rt.skseVersion = 0x02020020;
  rt.pluginFile = "TalvaneAE.dll";
  rt.layout = {kActorValueOwner, kPerkCount, kSkillProgress};
  rt.callbacks = {&sim16_ImprovePlayerSkillPoints_fn, nullptr, reinterpret_cast<void*>(&sim16_OwnerGetBase)};
  // Each break byte leaves the game's behaviour as it was (an equivalent encoding, a local
  // nobody reads, or code that never runs), so that a broken game still plays every scenario.
  rt.items = {
      {"g_thePlayer", "F6 C1 04 74 65 49 8B AF 18 01 00 00 48 85 ED 74 59 48 8B D5 48 8B 0D",
       sim16_playerUse, 0, 0xF7},
      {"g_gameSettingCollection", "EB 02 33 FF 48 89 3D ? ? ? ? 48 8B C7 48 8B 5C ? ? 48 83 C4 30 5F C3",
       sim16_collectionUse, 0, 0xEA},
      {"kHook_ModifyPerkPool_Ent",
       "48 85 C0 74 ? 66 0F 6E ? 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 ? C3 48 8B 15 ? ? ? ? 0F "
       "B6 8A 09 0B 00 00 8B C1 03 ? 78",
       sim16_perkSignature, 10, 0x5A},
      {"kHook_SkillCapPatch_Ent", "48 8B 0D ? ? 8A 02 48 81 C1 B8 00 00 00 48 8B 01 FF 50 18 44 0F 28 C0",
       sim16_skillCapSignature, 22, 0x10},
      {"ImproveSkillLevel_Hook",
       "F3 0F 10 54 9F 10 41 3B F4 F3 0F 5C 54 9F 0C 0F 92 C0 8B D5 88 44 24 30 45 33 C9 44 88 6C 24 28 49 8B "
       "CF 44 89 6C 24 20 E8 73 FB FF FF FF C6 41 3B F6 72 CC",
       sim16_raiseLoop, 25, 0x31},
      {"ImprovePlayerSkillPoints",
       "48 8B C4 57 41 54 41 55 41 56 41 57 48 81 EC 80 01 00 00 48 C7 44 24 48 FE FF FF FF",
       sim16_ImprovePlayerSkillPoints, 24, 0xFD},
      {"ImproveAttributeWhenLevelUp",
       "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 "
       "00 00 84 DB 0F 85 AA 00 00 00",
       kIawlu + 30, 16, 0x29},
      {"GetSkillCoefficients",
       "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 "
       "85 C0 74 32",
       sim16_GetSkillCoefficients, 2, 0xA4},
      {"GetLevel",
       "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 "
       "20 5F C3",
       sim16_levelUse, 0, 0x85},
      {"GetBaseActorValue",
       "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 FA 48 8D B1 50 01 00 00 48 8B D9 4C 8D 44 24 40 0F "
       "57 C0 8B D7 48 8B CE",
       sim16_GetBaseActorValue, 16, 0x8B},
      {"GetEffectiveSkillLevel",
       "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 0F 28 C8 48 8B 4C D8 08 8B 51 60 8B "
       "C2 C1 E8 04 A8 01 74 18 F3 0F 5D 0D",
       kGesl, 25, 0x10},
  };
  // The bytes the plugin writes at, beyond its signatures, and checks before it writes; each
  // replacement is an equivalent encoding, so the unpatched game plays on unchanged.
  rt.sites = {
      // addss xmm1, [rcx]: rcx holds the same address as rax there.
      {"ImprovePlayerSkillPoints+0x2D7", sim16_ipspCredit + 3, {0x09}},
      // push rdi with a REX.W prefix.
      {"ImproveAttributeWhenLevelUp+0", kIawlu, {0x48}},
      // REX.B does not count for a RIP-relative operand.
      {"kHook_SkillCapPatch_Ent", sim16_skillCapSite + 1, {0x45}},
  };
  // The same sites as another plugin would take them: whole instructions, the RIP-relative load's
  // target kept.
  rt.foreignSites = {
      {"ImprovePlayerSkillPoints+0x2D7", sim16_ipspCredit, 8, -1, 0},
      {"ImproveAttributeWhenLevelUp+0", kIawlu, 6, -1, 0},
      {"kHook_SkillCapPatch_Ent", sim16_skillCapSite, 9, 5, 9},
  };
  rt.actions = {};
  rt.actions.grant = &Grant;
  rt.actions.raise = &Raise;
  rt.actions.perkChange = &PerkChange;
  rt.actions.improveAttribute = &ImproveAttribute;
  rt.actions.current = &Current;
  rt.actions.effective = &Effective;
  rt.prepare = &Prepare;
  rt.checkLayout = &CheckLayout;
  return rt;
}

}  // namespace

int main(int argc, char** argv) {
  static const sim::Runtime runtime = MakeRuntime();
  return sim::RunSimulatedGame(argc, argv, runtime);
}
