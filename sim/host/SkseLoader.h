#pragma once
// The script extender's plugin loader, as the stand-in hosts run it: the simulated games and the
// test host. It follows the real loader of each host generation step by step, so that a plugin
// that the real one would refuse, or unload, is refused or unloaded here too.
//
// 2.0.x (runtime 1.5.97): LoadLibrary (the attach notification runs first), both exports
//   required, SKSEPlugin_Query with a zeroed information record, a null name refused, a false
//   query unloads, then SKSEPlugin_Load.
// 2.1.x and 2.2.x (runtime 1.6): the SKSEPlugin_Version record is read from the file mapped as an
//   image resource (no relocation, no entry point, no constructors) through the loader's own walk
//   of the export directory; the record is checked; only then is the DLL loaded for real and
//   SKSEPlugin_Load called. A false load unloads the DLL and leaves an error box for the end of
//   loading.
//
// The interface record's GetPluginHandle answers the plugin's 1-based handle inside its Query or
// Load; outside them the real host ends the game, and so does this one (exit code
// kOutsideHandleExitCode, after a line on standard error).
//
// QueryInterface(5) answers the messaging interface (version 2): RegisterListener(handle, sender,
// callback) is accepted inside the plugin's Load only and for its own handle; the listeners for
// the sender "SKSE" (or for every sender, null) get the host's messages from Dispatch. A plugin
// unloaded after a false answer keeps its listeners, as with the real host, which would then call
// into unloaded code.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skse {

constexpr int kOutsideHandleExitCode = 5;
constexpr uint32_t kInterfaceMessaging = 5;

// The host's message types, in the order a game sends them: 0 and 1 once every plugin is loaded,
// 6 and 8 when the main menu is up; 2 and 3 around loading a saved game, 7 for a new game.
enum MessageType : uint32_t {
  kPostLoad = 0,
  kPostPostLoad = 1,
  kPreLoadGame = 2,
  kPostLoadGame = 3,
  kInputLoaded = 6,
  kNewGame = 7,
  kDataLoaded = 8,
};

// What QueryInterface offers for messaging.
enum class Messaging {
  Offered,           // the interface record
  NotOffered,        // QueryInterface answers null
  NoQueryInterface,  // the record's QueryInterface is null
};
constexpr std::size_t kVersionRecordSize = 848;

// The host's interface record; plugins read the fields at 0, 4, 12 and 24.
struct HostInterface {
  uint32_t skseVersion;      // 0
  uint32_t runtimeVersion;   // 4
  uint32_t editorVersion;    // 8
  uint32_t isEditor;         // 12
  void* (*QueryInterface)(uint32_t id);            // 16
  uint32_t (*GetPluginHandle)();                   // 24
  uint32_t (*GetReleaseIndex)();                   // 32
  const void* (*GetPluginInfo)(const char* name);  // 40
};

// Versions packed as major << 24 | minor << 16 | build << 4 | sub.
constexpr uint32_t Pack(uint32_t major, uint32_t minor, uint32_t build, uint32_t sub = 0) {
  return major << 24 | minor << 16 | build << 4 | sub;
}
constexpr uint32_t kRuntime16_629 = Pack(1, 6, 629);

struct HostSetup {
  uint32_t skseVersion;     // its generation decides the loading sequence
  uint32_t runtimeVersion;
  bool editor = false;
  bool loadTwice = false;   // a test switch: the export calls are made twice
  Messaging messaging = Messaging::Offered;
  // Told each step as it happens ("loaded module=...", "query=1", "info ...", "load=0",
  // "log <host log line>", "unloaded"), so that a host can print it in order with the plugin's
  // own output. May be empty.
  std::function<void(const std::string&)> trace;
};

// What happened to one plugin, in the order it happened.
struct PluginReport {
  bool loaded = false;            // LoadLibrary of the real load succeeded
  unsigned long loadError = 0;
  bool haveRecord = false;        // 2.1.x and later: the record was read
  uint8_t record[kVersionRecordSize] = {};
  std::string refused;            // the host's reason, when it refused the plugin
  struct Info {                   // 2.0.x: the information record after each query
    uint32_t infoVersion;
    bool nameNull;
    std::string name;
    uint32_t version;
  };
  std::vector<bool> queryResults;
  std::vector<Info> infos;
  std::vector<bool> loadResults;
  bool unloaded = false;
  std::vector<std::string> hostLog;  // the lines the host writes to its own log
  std::string errorBox;              // the box the player sees at the end of loading; empty: none
  uint32_t handleQueries = 0;
  uint32_t listeners = 0;            // listeners the host accepted from this plugin
  void* module = nullptr;            // while loaded
  void* loadedAt = nullptr;          // where the real load put it
};

// Loads the plugin at path (UTF-8) as the host of setup.skseVersion does.
PluginReport LoadPlugin(const HostSetup& setup, const std::string& path);

// Sends a message from "SKSE" to every listener for it, in the order they registered, on the
// calling thread; returns how many were called.
uint32_t Dispatch(uint32_t type, void* data, uint32_t dataLen);

// The text of the box that the 2.1.5 and later hosts show when a plugin failed to load.
extern const char kFailedToLoadBox[];

// Paths in the stand-in hosts are UTF-8 and reach Windows as UTF-16, so that a game and its
// plugins run from a folder of any name, whatever the ANSI code page.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide);
// The program's arguments as UTF-8, read from the wide command line (argv holds them in the ANSI
// code page, which loses every character it can't spell).
std::vector<std::string> Utf8Arguments();
// The folder of the running program, without a trailing separator.
std::string ProgramFolder();

}  // namespace skse
