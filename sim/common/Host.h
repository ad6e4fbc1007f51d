#pragma once
// The script extender's side: loads the plugin with LoadLibraryA (its attach notification runs
// first) and calls its exports with an interface record, as the host generation does.
#include <cstdint>
#include <string>

#include "sim/common/Runtime.h"

namespace sim {

// The host's interface record; the plugin reads the fields at 0, 4, 12 and 24.
struct HostInterface {
  uint32_t skseVersion;      // 0
  uint32_t runtimeVersion;   // 4
  uint32_t editorVersion;    // 8
  uint32_t isEditor;         // 12
  void* (*QueryInterface)(uint32_t id);   // 16
  uint32_t (*GetPluginHandle)();          // 24
  uint32_t (*GetReleaseIndex)();          // 32
  const void* (*GetPluginInfo)(const char* name);  // 40
};
static_assert(sizeof(void*) == 8, "64-bit host");

// The information record that SKSEPlugin_Query of the 1.5 generation fills.
struct PluginInfo {
  uint32_t infoVersion;  // 0
  const char* name;      // 8
  uint32_t version;      // 16
};

struct HostOptions {
  bool editor = false;
  bool loadTwice = false;
};

// Loads `dllPath` and runs the host sequence; returns the host's view as one JSON object text.
std::string LoadPlugin(const Runtime& runtime, const std::string& dllPath, const HostOptions& options);

}  // namespace sim
