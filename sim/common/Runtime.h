#pragma once
// What a runtime (1.5.97 or 1.6.640) hands to the common simulated game: its host generation,
// its player layout, its game items (for the self-check and --break-item), its checked patch
// sites (for --break-site) and the game functions the scenario actions call.
#include <cstdint>
#include <vector>

#include "sim/common/GameData.h"

namespace sim {

enum class HostGeneration {
  Skse15,  // SKSEPlugin_Query(interface, info) then SKSEPlugin_Load(interface)
  Skse16,  // reads the SKSEPlugin_Version record, then SKSEPlugin_Load(interface)
};

// One game item as the plugin locates it: its signature must match exactly once in
// base .. base + SizeOfCode, at matchAddress. breakOffset/breakValue name the signature byte
// that --break-item changes (chosen so that the game still runs with it changed).
struct GameItem {
  const char* name;
  const char* signature;
  const void* matchAddress;
  int breakOffset;
  uint8_t breakValue;
};

// A patch site the plugin checks before it writes: --break-site NAME writes `bytes` at
// `address` (same behaviour, other bytes).
struct PatchSite {
  const char* name;
  void* address;
  std::vector<uint8_t> bytes;
};

// A checked site as another plugin patches it (--foreign-patch NAME): `length` bytes of whole
// instructions from `address` move into that plugin's block; when relOffset is not negative, the
// instruction ending at relEnd holds a 32-bit displacement at relOffset.
struct ForeignSite {
  const char* name;
  uint8_t* address;
  uint32_t length;
  int32_t relOffset;
  uint32_t relEnd;
};

// The game functions behind the scenario actions. A null entry makes the action report
// "unsupported" for this runtime.
struct GameActions {
  void (*grant)(uint32_t id, float amount);
  void (*raise)(uint32_t id, uint32_t count);
  void (*perkChange)(int32_t change);
  uint64_t (*improveAttribute)(uint32_t attribute);  // the attribute step of a level-up
  float (*current)(uint32_t id);
  float (*effective)(uint32_t id);
  float (*enchantCost)(float base, float skill);
  bool (*legendaryCheck)(uint32_t id);
  bool (*legendaryButton)(uint32_t id);
  bool (*makeLegendary)(uint32_t id);  // the check, then the legendary action when it passes
};

struct Runtime {
  const char* name;          // "1.5.97"
  HostGeneration host;
  uint32_t runtimeVersion;   // packed: major << 24 | minor << 16 | build << 4 | sub
  uint32_t skseVersion;
  const char* pluginFile;    // "Talvane.dll", loaded from Data\SKSE\Plugins\ beside the exe
  PlayerLayout layout;
  GameCallbacks callbacks;
  std::vector<GameItem> items;
  std::vector<PatchSite> sites;
  std::vector<ForeignSite> foreignSites;
  GameActions actions;
  // Runs after the game data exists and before the self-check (e.g. to set displacements that
  // can only be met at run time). May be null.
  void (*prepare)();
  // Extra layout checks of the runtime (fixed offsets, call targets); returns false after
  // printing what is wrong. May be null.
  bool (*checkLayout)();
};

// The whole program: command line, game start, self-check, break switch, code snapshot,
// plugin loading through the host, scenario. Returns the process exit code.
int RunSimulatedGame(int argc, char** argv, const Runtime& runtime);

}  // namespace sim
