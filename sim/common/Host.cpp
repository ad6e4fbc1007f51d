#include "sim/common/Host.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "sim/common/Scenario.h"

namespace sim {
namespace {

uint32_t g_handleQueries = 0;

void* QueryInterface(uint32_t) { return nullptr; }
uint32_t GetPluginHandle() {
  ++g_handleQueries;
  return 7;
}
uint32_t GetReleaseIndex() { return 0; }
const void* GetPluginInfo(const char*) { return nullptr; }

using Query15 = bool (*)(const HostInterface*, PluginInfo*);
using Load = bool (*)(const HostInterface*);

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

// The 848-byte record of the 1.6 generation, read field by field.
std::string VersionRecord(const uint8_t* r) {
  uint32_t u[4];
  std::memcpy(&u[0], r + 0, 4);
  std::memcpy(&u[1], r + 4, 4);
  std::memcpy(&u[2], r + 772, 4);
  std::memcpy(&u[3], r + 776, 4);
  uint32_t compatible[16];
  std::memcpy(compatible, r + 780, sizeof compatible);
  uint32_t seMinimum = 0;
  std::memcpy(&seMinimum, r + 844, 4);
  std::string list = "[";
  for (int i = 0; i < 16 && compatible[i]; ++i) list += (i ? "," : "") + Hex(compatible[i]) ;
  list += "]";
  JsonLine j;
  j.Int("dataVersion", u[0]).Int("pluginVersion", u[1])
      .Str("name", std::string(reinterpret_cast<const char*>(r + 8), strnlen(reinterpret_cast<const char*>(r + 8), 256)))
      .Str("author", std::string(reinterpret_cast<const char*>(r + 264), strnlen(reinterpret_cast<const char*>(r + 264), 256)))
      .Str("supportEmail", std::string(reinterpret_cast<const char*>(r + 520), strnlen(reinterpret_cast<const char*>(r + 520), 252)))
      .Int("versionIndependenceEx", u[2]).Int("versionIndependence", u[3]).Raw("compatibleVersions", list)
      .Int("seVersionRequired", seMinimum);
  return j.Text();
}

}  // namespace

std::string LoadPlugin(const Runtime& runtime, const std::string& dllPath, const HostOptions& options) {
  HostInterface iface{};
  iface.skseVersion = runtime.skseVersion;
  iface.runtimeVersion = runtime.runtimeVersion;
  iface.editorVersion = 0;
  iface.isEditor = options.editor ? 1 : 0;
  iface.QueryInterface = &QueryInterface;
  iface.GetPluginHandle = &GetPluginHandle;
  iface.GetReleaseIndex = &GetReleaseIndex;
  iface.GetPluginInfo = &GetPluginInfo;

  JsonLine out;
  out.Str("host", runtime.host == HostGeneration::Skse15 ? "skse-1.5" : "skse-1.6").Str("plugin", runtime.pluginFile);
  HMODULE module = LoadLibraryA(dllPath.c_str());
  out.Bool("loaded", module != nullptr);
  if (!module) {
    out.Int("error", static_cast<long long>(GetLastError()));
    return out.Text();
  }
  auto load = reinterpret_cast<Load>(reinterpret_cast<void*>(GetProcAddress(module, "SKSEPlugin_Load")));
  std::string calls = "[";
  int rounds = options.loadTwice ? 2 : 1;
  for (int round = 0; round < rounds; ++round) {
    if (round) LoadLibraryA(dllPath.c_str());  // a second load of the same module only counts up
    JsonLine call;
    if (runtime.host == HostGeneration::Skse15) {
      auto query = reinterpret_cast<Query15>(reinterpret_cast<void*>(GetProcAddress(module, "SKSEPlugin_Query")));
      if (!query) {
        call.Bool("query", false).Str("error", "no SKSEPlugin_Query");
      } else {
        PluginInfo info{0xFFFFFFFFu, nullptr, 0xFFFFFFFFu};
        bool accepted = query(&iface, &info);
        JsonLine rec;
        rec.Int("infoVersion", info.infoVersion).Str("name", info.name ? info.name : "").Int("version", info.version);
        call.Bool("query", accepted).Raw("info", rec.Text());
        // The 1.5 host loads only what its query accepted.
        if (accepted) {
          if (load) call.Bool("load", load(&iface));
          else call.Str("error", "no SKSEPlugin_Load");
        }
      }
    } else {
      auto* record = reinterpret_cast<const uint8_t*>(GetProcAddress(module, "SKSEPlugin_Version"));
      if (!record) {
        call.Str("error", "no SKSEPlugin_Version");
      } else {
        call.Raw("version", VersionRecord(record));
        uint32_t recordVersion = 0;
        std::memcpy(&recordVersion, record, 4);
        // The host knows only version 1 of the record and loads nothing it can't read.
        if (recordVersion != 1) call.Str("refused", "record version " + std::to_string(recordVersion));
        else if (load) call.Bool("load", load(&iface));
        else call.Str("error", "no SKSEPlugin_Load");
      }
    }
    calls += (round ? "," : "") + call.Text();
  }
  calls += "]";
  out.Raw("calls", calls).Int("handleQueries", g_handleQueries);
  return out.Text();
}

}  // namespace sim
