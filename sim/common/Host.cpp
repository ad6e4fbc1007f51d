/*
 * Loads a plugin through the script extender's loader and flattens the loader's report into one
 * JSON object. LoadPlugin translates the run's options into the loader's setup, lets the loader do
 * the work, then writes the report field by field with the small readers above it.
 * DispatchStartupMessages is a separate step, so that the caller can print the load result before
 * the plugin reacts to the messages.
 */
#include "sim/common/Host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/common/Scenario.h"
#include "sim/host/SkseLoader.h"

namespace sim {
namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

// strnlen stops at the field's width, so a text that fills its field without a terminator ends at
// the field's edge instead of running into the next one.
std::string Field(const uint8_t* r, std::size_t offset, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(r + offset);
  return std::string(text, strnlen(text, size));
}

// Copied rather than cast, because a byte pointer promises no alignment for a uint32_t.
uint32_t U32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// The 848-byte record of the 1.6 generation, read field by field.
std::string VersionRecord(const uint8_t* r) {
  std::string list = "[";
  // The list ends at the first zero or after 16 entries; the last one lies at 780 + 4 * 15 = 840,
  // right before the field at 844.
  for (int i = 0; i < 16 && U32(r + 780 + 4 * i); ++i) list += (i ? "," : "") + Hex(U32(r + 780 + 4 * i));
  list += "]";
  JsonLine j;
  j.Int("dataVersion", U32(r + 0)).Int("pluginVersion", U32(r + 4)).Str("name", Field(r, 8, 256))
      .Str("author", Field(r, 264, 256)).Str("supportEmail", Field(r, 520, 252))
      .Int("versionIndependenceEx", U32(r + 772)).Int("versionIndependence", U32(r + 776))
      .Raw("compatibleVersions", list).Int("seVersionRequired", U32(r + 844));
  return j.Text();
}

std::string StringList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (std::size_t i = 0; i < items.size(); ++i) list += (i ? ",\"" : "\"") + JsonEscape(items[i]) + '"';
  return list + "]";
}

}  // namespace

std::string LoadPlugin(const Runtime& runtime, const std::string& dllPath, const HostOptions& options) {
  skse::HostSetup setup;
  setup.skseVersion = runtime.skseVersion;
  setup.runtimeVersion = runtime.runtimeVersion;
  setup.editor = options.editor;
  setup.loadTwice = options.loadTwice;
  // When both switches are given, noQueryInterface wins, as a record without the function can't
  // answer null through it.
  setup.messaging = options.noQueryInterface ? skse::Messaging::NoQueryInterface
                    : options.noMessaging    ? skse::Messaging::NotOffered
                                             : skse::Messaging::Offered;
  const skse::PluginReport r = skse::LoadPlugin(setup, dllPath);

  JsonLine out;
  out.Str("host", runtime.host == HostGeneration::Skse15 ? "skse-1.5" : "skse-1.6").Str("plugin", runtime.pluginFile);
  out.Bool("loaded", r.loaded);
  if (r.loadError) out.Int("error", static_cast<long long>(r.loadError));
  // One entry per round of export calls.
  std::string calls = "[";
  const std::size_t rounds = std::max(r.queryResults.size(), r.loadResults.size());
  // A record that was read still gets one entry when no export was called, so its contents reach
  // the output.
  for (std::size_t i = 0; i < std::max<std::size_t>(rounds, r.haveRecord ? 1 : 0); ++i) {
    JsonLine call;
    if (r.haveRecord) call.Raw("version", VersionRecord(r.record));
    // infos runs parallel to queryResults. The query and load lists may differ in length, so the
    // index is tested against both before use.
    if (i < r.queryResults.size()) {
      const skse::PluginReport::Info& info = r.infos[i];
      JsonLine rec;
      rec.Int("infoVersion", info.infoVersion);
      // A null name becomes JSON null, which keeps it distinct from an empty string.
      if (info.nameNull) rec.Raw("name", "null");
      else rec.Str("name", info.name);
      rec.Int("version", info.version);
      call.Bool("query", r.queryResults[i]).Raw("info", rec.Text());
    }
    if (i < r.loadResults.size()) call.Bool("load", r.loadResults[i]);
    calls += (i ? "," : "") + call.Text();
  }
  calls += "]";
  out.Raw("calls", calls).Int("handleQueries", r.handleQueries).Int("listeners", r.listeners);
  if (!r.refused.empty()) out.Str("refused", r.refused);
  out.Bool("unloaded", r.unloaded).Raw("hostLog", StringList(r.hostLog));
  // The key is written even without an error box, so a reader can rely on its presence.
  if (r.errorBox.empty()) out.Raw("errorBox", "null");
  else out.Str("errorBox", r.errorBox);
  return out.Text();
}

void DispatchStartupMessages() {
  for (uint32_t type : {skse::kPostLoad, skse::kPostPostLoad, skse::kInputLoaded, skse::kDataLoaded})
    skse::Dispatch(type, nullptr, 0);
}

}  // namespace sim
