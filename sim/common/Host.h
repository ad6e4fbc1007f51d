#pragma once
// The script extender's side of the simulated game: loads the plugin through the loader of the
// runtime's host generation (sim/host) and describes what the host saw as one JSON object.
#include <string>

#include "sim/common/Runtime.h"

namespace sim {

struct HostOptions {
  bool editor = false;
  bool loadTwice = false;
  bool noMessaging = false;       // QueryInterface answers null
  bool noQueryInterface = false;  // the record has no QueryInterface at all
};

// Loads `dllPath` and runs the host sequence; returns the host's view as one JSON object text.
std::string LoadPlugin(const Runtime& runtime, const std::string& dllPath, const HostOptions& options);

// The host's messages from the end of loading to the main menu, as a game sends them.
void DispatchStartupMessages();

}  // namespace sim
