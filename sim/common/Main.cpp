/*
 * Runs the simulated game from command line to exit code: parse options, create the game, check
 * its layout, apply the requested tampering, snapshot the code, load the plugin and play the
 * scenario. The order matters, because the self-check must see untouched code, while the plugin
 * must meet the broken items and foreign patches already in place. The exit code is 0 for a
 * scenario played to its end, 1 for one that stopped, 2 for a usage error, and 3 when the
 * self-check, a break switch or a foreign patch failed.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/common/GameData.h"
#include "sim/common/Host.h"
#include "sim/common/Runtime.h"
#include "sim/common/Scenario.h"
#include "sim/common/SelfCheck.h"
#include "sim/host/SkseLoader.h"

namespace sim {
namespace {

// An empty string or a null scenario means the option was not given; otherPlugin has an effect
// together with foreignPatch alone.
struct Options {
  HostOptions host;
  bool noPlugin = false;
  std::string breakItem;
  std::string breakSite;
  std::string foreignPatch;
  std::string otherPlugin = "OtherPlugin.dll";
  const char* scenario = nullptr;
};

// Returns the exit code for a usage error, so that a caller can print and leave in one statement.
int Usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: SkyrimSE.exe [--editor] [--load-twice] [--no-messaging] [--no-query-interface] "
               "[--no-plugin] [--break-item NAME] [--break-site NAME] [--foreign-patch NAME] [--other-plugin FILE] "
               "SCENARIO_FILE\n",
               why);
  return 2;
}

void ListNames(const Runtime& rt) {
  std::fprintf(stderr, "items:");
  for (const GameItem& i : rt.items) std::fprintf(stderr, " %s", i.name);
  std::fprintf(stderr, "\nsites:");
  for (const PatchSite& s : rt.sites) std::fprintf(stderr, " %s", s.name);
  std::fprintf(stderr, "\nforeign-patch sites:");
  for (const ForeignSite& s : rt.foreignSites) std::fprintf(stderr, " %s", s.name);
  std::fprintf(stderr, "\n");
}

// Another plugin of the player's patches the site first: OtherPlugin.dll (or a copy of it under
// another name) beside the game.
bool ForeignPatch(const Runtime& rt, const std::string& name, const std::string& file) {
  // False means that no site has this name, which the caller turns into a usage error. A known
  // site that can't be patched ends the process with code 3 instead.
  for (const ForeignSite& site : rt.foreignSites) {
    if (name != site.name) continue;
    // The library stays loaded for the rest of the run, since the site's instructions now live in
    // that plugin's block.
    HMODULE other = LoadLibraryW(skse::Wide(skse::ProgramFolder() + "\\" + file).c_str());
    using PatchSite_t = bool (*)(uint8_t*, uint32_t, int32_t, uint32_t);
    auto patch = other ? reinterpret_cast<PatchSite_t>(reinterpret_cast<void*>(GetProcAddress(other, "PatchSite")))
                       : nullptr;
    if (!patch || !patch(site.address, site.length, site.relOffset, site.relEnd)) {
      std::fprintf(stderr, "foreign patch: %s could not patch %s\n", file.c_str(), site.name);
      std::exit(3);
    }
    return true;
  }
  return false;
}

}  // namespace

int RunSimulatedGame(int, char**, const Runtime& rt) {
  // The scenario's path may name a folder that the ANSI code page can't spell.
  const std::vector<std::string> args = skse::Utf8Arguments();
  const int argc = static_cast<int>(args.size());
  // argv and o.scenario point into the strings of args, so args must stay alive and unchanged
  // until the scenario has run.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Options o;
  // A switch that takes a value matches when another argument follows, whatever that argument
  // looks like. As the last word, "--break-item" falls through to the "--" test and is reported as
  // unknown.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--editor") o.host.editor = true;
    else if (a == "--load-twice") o.host.loadTwice = true;
    else if (a == "--no-messaging") o.host.noMessaging = true;
    else if (a == "--no-query-interface") o.host.noQueryInterface = true;
    else if (a == "--no-plugin") o.noPlugin = true;
    else if (a == "--break-item" && i + 1 < argc) o.breakItem = argv[++i];
    else if (a == "--break-site" && i + 1 < argc) o.breakSite = argv[++i];
    else if (a == "--foreign-patch" && i + 1 < argc) o.foreignPatch = argv[++i];
    else if (a == "--other-plugin" && i + 1 < argc) o.otherPlugin = argv[++i];
    else if (a.rfind("--", 0) == 0) return Usage(("unknown option " + a).c_str());
    else if (!o.scenario) o.scenario = argv[i];
    else return Usage("more than one scenario file");
  }
  if (!o.scenario) return Usage("no scenario file");

  InitGame(rt.layout, rt.callbacks);
  if (rt.prepare) rt.prepare();

  // The game's layout must be what the plugin is documented to find, or every later result
  // would be meaningless: stop here instead.
  CodeRange range = MainImageCodeRange();
  bool layoutOk = CheckItems(rt.items, range);
  // Runs even after a failed item check, so that one run also prints what this check finds wrong.
  if (rt.checkLayout && !rt.checkLayout()) layoutOk = false;
  if (!layoutOk) {
    std::fprintf(stderr, "self-check failed: the simulated %s game is not laid out as documented\n", rt.name);
    return 3;
  }

  if (!o.breakItem.empty()) {
    if (!BreakItem(rt.items, o.breakItem)) {
      ListNames(rt);
      return Usage(("unknown item " + o.breakItem).c_str());
    }
    for (const GameItem& item : rt.items) {
      // Confirms that the changed byte had its effect: if the signature still matched somewhere in
      // the range, the plugin could find the item and the run would not test a missing one.
      if (o.breakItem == item.name && !FindAll(ParsePattern(item.signature), range).empty()) {
        std::fprintf(stderr, "break switch: %s still matches\n", item.name);
        return 3;
      }
    }
  }
  if (!o.breakSite.empty() && !BreakSite(rt.sites, o.breakSite)) {
    ListNames(rt);
    return Usage(("unknown site " + o.breakSite).c_str());
  }

  if (!o.foreignPatch.empty() && !ForeignPatch(rt, o.foreignPatch, o.otherPlugin)) {
    ListNames(rt);
    return Usage(("unknown site " + o.foreignPatch).c_str());
  }

  // Taken after the other plugin's patch: what the plugin then writes is what code-unchanged sees.
  CodeSnapshot snapshot;
  snapshot.Take(range);

  // Without a plugin the line still carries the host, plugin and loaded keys, and no startup
  // messages are sent.
  if (o.noPlugin) {
    JsonLine j;
    EmitLine(j.Str("host", rt.host == HostGeneration::Skse15 ? "skse-1.5" : "skse-1.6").Raw("plugin", "null")
                 .Bool("loaded", false).Text());
  } else {
    std::string dll = skse::ProgramFolder() + "\\Data\\SKSE\\Plugins\\" + rt.pluginFile;
    EmitLine(LoadPlugin(rt, dll, o.host));
    DispatchStartupMessages();
  }

  return RunScenario(o.scenario, rt, snapshot) ? 0 : 1;
}

}  // namespace sim
