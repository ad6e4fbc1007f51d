#pragma once
// The script extender's side of the simulated game: loads the plugin through the loader of the
// runtime's host generation (sim/host) and describes what the host saw as one JSON object.
#include <string>

#include "sim/common/Runtime.h"

namespace sim {

struct HostOptions {
  bool editor = false;
  bool loadTwice = false;
};

// Loads `dllPath` and runs the host sequence; returns the host's view as one JSON object text.
std::string LoadPlugin(const Runtime& runtime, const std::string& dllPath, const HostOptions& options);

}  // namespace sim
