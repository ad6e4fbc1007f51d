/*
 * Plays the script extender's part in loading a plugin DLL and records the outcome in a
 * PluginReport. LoadPlugin publishes the setup and report through globals, hands the plugin a
 * HostInterface and picks one of two ways by script extender version: Load20 loads the DLL and
 * then queries it, Load21 first checks the version record read from the file. g_insideHandle and
 * g_loadingHandle open GetPluginHandle and RegisterListener while the plugin is being called.
 * Accepted listeners stay in g_listeners, where Dispatch finds them later.
 */
#include "sim/host/SkseLoader.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace skse {

const char kFailedToLoadBox[] =
    "A DLL plugin has failed to load correctly. ... Continuing to load may result in lost save data or other "
    "undesired behavior. Exit game? (yes highly suggested)";

namespace {

// The handle of the plugin whose Query or Load is running; 0 outside them.
uint32_t g_insideHandle = 0;
uint32_t g_handleQueries = 0;
// Starts at 1 because 0 stands for no plugin in g_insideHandle and g_loadingHandle.
uint32_t g_nextHandle = 1;

uint32_t GetPluginHandle() {
  ++g_handleQueries;
  if (!g_insideHandle) {
    std::fprintf(stderr,
                 "host: GetPluginHandle called outside SKSEPlugin_Query and SKSEPlugin_Load; the script extender "
                 "ends the game here\n");
    // TerminateProcess doesn't flush the C streams, so buffered output would be lost without these
    // two calls.
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kOutsideHandleExitCode);
  }
  return g_insideHandle;
}
// The handle whose Load is running (registration is accepted there only), and the listeners.
uint32_t g_loadingHandle = 0;
// These two point at LoadPlugin's argument and its local report, and are null outside that call,
// so neither pointer may be kept.
const HostSetup* g_setup = nullptr;
PluginReport* g_report = nullptr;

struct Message {
  const char* sender;
  uint32_t type;
  uint32_t dataLen;
  void* data;
};
using Listener = void (*)(Message*);
struct Registration {
  uint32_t handle;
  std::string sender;  // empty: every sender
  Listener listener;
};
std::vector<Registration> g_listeners;

void HostLog(PluginReport& report, const std::string& line);

// A plugin can register from its Load alone: during Query GetPluginHandle already answers, but
// g_loadingHandle is still 0 and the call is refused. While handle 3 is loading, a call that
// passes 2 is refused too.
bool RegisterListener(uint32_t handle, const char* sender, Listener listener) {
  std::string refused;
  if (!g_loadingHandle) refused = "RegisterListener outside SKSEPlugin_Load";
  else if (handle != g_loadingHandle) refused = "RegisterListener with another plugin's handle";
  else if (!listener) refused = "RegisterListener without a callback";
  if (!refused.empty()) {
    if (g_report) HostLog(*g_report, refused + ": refused");
    else std::fprintf(stderr, "host: %s: refused\n", refused.c_str());
    return false;
  }
  g_listeners.push_back({handle, sender ? sender : "", listener});
  if (g_report) ++g_report->listeners;
  return true;
}
bool DispatchFromPlugin(uint32_t, uint32_t, void*, uint32_t, const char*) { return false; }
void* GetEventDispatcher(uint32_t) { return nullptr; }

struct MessagingInterface {
  uint32_t interfaceVersion;
  bool (*RegisterListener)(uint32_t, const char*, Listener);
  bool (*Dispatch)(uint32_t, uint32_t, void*, uint32_t, const char*);
  void* (*GetEventDispatcher)(uint32_t);
};
const MessagingInterface kMessaging = {2, &RegisterListener, &DispatchFromPlugin, &GetEventDispatcher};

void* QueryInterface(uint32_t id) {
  // g_setup is null once LoadPlugin returns, so a plugin that asks later gets null even when
  // messaging is offered.
  if (id != kInterfaceMessaging || !g_setup || g_setup->messaging != Messaging::Offered) return nullptr;
  return const_cast<MessagingInterface*>(&kMessaging);
}
uint32_t GetReleaseIndex() { return 0; }
const void* GetPluginInfo(const char*) { return nullptr; }

// A call into the plugin with its handle answerable meanwhile.
template <typename Call>
bool Inside(uint32_t handle, Call call) {
  g_insideHandle = handle;
  bool result = call();
  g_insideHandle = 0;
  return result;
}

template <typename T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

uint32_t U32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// Compares packed numbers, so it relies on Pack ordering versions by major, then minor. The bound
// itself is not below: with 2 and 1, 2.0.20 is below and 2.1.0 is not.
bool GenerationBelow(uint32_t skseVersion, uint32_t major, uint32_t minor) {
  return skseVersion < Pack(major, minor, 0);
}

// The image as the file maps it, without the loader: its headers and sections at their offsets,
// nothing relocated, no code run. Reads are checked against the image size.
class MappedImage {
 public:
  explicit MappedImage(const std::string& path)
      : m_handle(LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    // The handle of a resource mapping carries flag bits in its low bits.
    m_base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(m_handle) & ~uintptr_t{3});
    if (!m_handle || !Fits(0, sizeof(IMAGE_DOS_HEADER))) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_base);
    // The headers fill the first page of an image mapping.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<uint64_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > 0x1000)
      return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(m_base + dos->e_lfanew);
    m_nt = nt;
    m_size = nt->OptionalHeader.SizeOfImage;
  }
  ~MappedImage() {
    if (m_handle) FreeLibrary(m_handle);
  }
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

  // After an early return in the constructor m_nt is null and this is false. Machine and
  // FindExport dereference m_nt, so callers must test Valid first.
  bool Valid() const { return m_nt && m_nt->Signature == IMAGE_NT_SIGNATURE; }
  uint16_t Machine() const { return m_nt->FileHeader.Machine; }

  // The loader's own export walk: it takes the name-ordinal table as indexed by function index,
  // which gives the right address only while that table is the identity.
  const uint8_t* FindExport(const char* name) const {
    if (m_nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return nullptr;
    const IMAGE_DATA_DIRECTORY& dir = m_nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress || !Fits(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return nullptr;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(m_base + dir.VirtualAddress);
    // One index runs over all three tables, so it is held to the smaller count: 5 functions and 3
    // names give 3.
    const uint32_t count = exports->NumberOfFunctions < exports->NumberOfNames ? exports->NumberOfFunctions
                                                                                : exports->NumberOfNames;
    if (!Fits(exports->AddressOfFunctions, 4ull * count) || !Fits(exports->AddressOfNames, 4ull * count) ||
        !Fits(exports->AddressOfNameOrdinals, 2ull * count))
      return nullptr;
    const auto* functions = reinterpret_cast<const uint32_t*>(m_base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const uint32_t*>(m_base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const uint16_t*>(m_base + exports->AddressOfNameOrdinals);
    for (uint32_t i = 0; i < count; ++i) {
      // With ordinals 2, 0, 1 the first step pairs names[2] with functions[0], although the
      // ordinal stored for that name is 1.
      const uint16_t nameIndex = ordinals[i];
      // strcmp stops at the first difference, so it reads at most the length of name plus a
      // terminator, and that much must fit. An entry that fails is passed over and the walk goes
      // on.
      if (nameIndex >= count || !Fits(names[nameIndex], std::strlen(name) + 1)) continue;
      // An empty function slot (a table whose name ordinals are not the identity) gives nothing.
      if (std::strcmp(reinterpret_cast<const char*>(m_base + names[nameIndex]), name) == 0)
        return functions[i] && Fits(functions[i], kVersionRecordSize) ? m_base + functions[i] : nullptr;
    }
    return nullptr;
  }

 private:
  // The arguments are 64 bits wide, so a sum of 32-bit file values can't wrap: 0xFFFFFFFF + 4
  // gives 0x100000003, which is above any 32-bit image size.
  bool Fits(uint64_t rva, uint64_t len) const {
    const uint64_t size = m_nt ? m_size : sizeof(IMAGE_DOS_HEADER);
    return m_base && rva + len <= size;
  }

  HMODULE m_handle;
  const uint8_t* m_base = nullptr;
  const IMAGE_NT_HEADERS64* m_nt = nullptr;
  uint32_t m_size = 0;
};

// The record checks of the 2.1.x and 2.2.x hosts, in their order; the reason, or empty.
std::string CheckRecord(const HostSetup& setup, const uint8_t* record) {
  const uint32_t dataVersion = U32(record + 0);
  const uint32_t independenceEx = U32(record + 772);
  const uint32_t independence = U32(record + 776);
  // The 16 version slots of 4 bytes each start at 780 and end at 844, where this field follows.
  const uint32_t seRequired = U32(record + 844);
  constexpr uint32_t kAddressLibrary = 1, kSignatures = 2, kStructs629 = 4, kNoStructs = 1;

  if (dataVersion == 0) return "disabled, bad version data";
  if (record[8] == 0) return "disabled, no name specified";
  // The older generation knows bits 1 and 2, the newer one also 4. A record with 5 is refused on
  // 2.1.x, where 5 & ~3 leaves 4, and gets past this check on 2.2.x, where 5 & ~7 leaves 0.
  const uint32_t known = GenerationBelow(setup.skseVersion, 2, 2) ? (kAddressLibrary | kSignatures)
                                                                   : (kAddressLibrary | kSignatures | kStructs629);
  if (independence & ~known) return "disabled, unsupported version independence method";
  // Either of these two bits makes the version list irrelevant. kStructs629 alone does not, so a
  // record with 4 still needs the exact runtime in its list.
  if (independence & (kAddressLibrary | kSignatures)) {
    if (!GenerationBelow(setup.skseVersion, 2, 2) && setup.runtimeVersion >= kRuntime16_629 &&
        !(independence & kStructs629) && !(independenceEx & kNoStructs))
      return "disabled, incompatible with the structure layout of this runtime";
  } else {
    bool listed = false;
    for (int i = 0; i < 16; ++i) {
      const uint32_t v = U32(record + 780 + 4 * i);
      if (!v) break;
      if (v == setup.runtimeVersion) listed = true;
    }
    if (!listed) return "disabled, incompatible with current runtime version";
  }
  if (seRequired > setup.skseVersion) return "disabled, requires newer script extender";
  return "";
}

void Trace(const std::string& step) {
  if (g_setup && g_setup->trace) g_setup->trace(step);
}

void HostLog(PluginReport& report, const std::string& line) {
  report.hostLog.push_back(line);
  Trace("log " + line);
}

void Refuse(PluginReport& report, const std::string& why) {
  report.refused = why;
  HostLog(report, why);
}

void Loaded(PluginReport& report, HMODULE module) {
  report.loaded = true;
  // loadedAt keeps the address after Unload has cleared module.
  report.module = report.loadedAt = module;
  char text[40];
  std::snprintf(text, sizeof text, "loaded module=%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)));
  Trace(text);
}

void Unload(PluginReport& report) {
  FreeLibrary(static_cast<HMODULE>(report.module));
  report.module = nullptr;
  report.unloaded = true;
  Trace("unloaded");
}

using Query_t = bool (*)(const HostInterface*, void*);
using Load_t = bool (*)(const HostInterface*);

// 2.0.x: the DLL is loaded first and asked.
void Load20(const HostSetup& setup, const HostInterface& iface, uint32_t handle, PluginReport& report) {
  HMODULE module = static_cast<HMODULE>(report.module);
  auto query = Export<Query_t>(module, "SKSEPlugin_Query");
  auto load = Export<Load_t>(module, "SKSEPlugin_Load");
  if (!query || !load) {
    Refuse(report, "does not appear to be an SKSE plugin");
    Unload(report);
    return;
  }
  for (int round = 0; round < (setup.loadTwice ? 2 : 1); ++round) {
    // Zeroed in each round, so a plugin that accepts without filling it in leaves a null name and
    // is disabled below.
    struct {
      uint32_t infoVersion;
      const char* name;
      uint32_t version;
    } info{};
    const bool accepted = Inside(handle, [&] { return query(&iface, &info); });
    report.queryResults.push_back(accepted);
    // Recorded before the checks, so a refused plugin's answer is in the report too, and while the
    // module is loaded, since name may point into the plugin's own memory.
    report.infos.push_back({info.infoVersion, info.name == nullptr, info.name ? info.name : "", info.version});
    Trace(accepted ? "query=1" : "query=0");
    Trace("info infoVersion=" + std::to_string(info.infoVersion) + " name=" + (info.name ? info.name : "(null)") +
          " version=" + std::to_string(info.version));
    if (!accepted) {
      Refuse(report, "reported as incompatible during query");
      Unload(report);
      return;
    }
    if (!info.name) {
      Refuse(report, "disabled, no name specified");
      Unload(report);
      return;
    }
    g_loadingHandle = handle;
    const bool loaded = Inside(handle, [&] { return load(&iface); });
    g_loadingHandle = 0;
    report.loadResults.push_back(loaded);
    Trace(loaded ? "load=1" : "load=0");
    // In this generation a failed load is just logged: the module stays loaded and Refuse is not
    // called.
    if (!loaded) HostLog(report, "reported as incompatible during load");
  }
}

// 2.1.x and later: the record first, from the file; the real load only for a good record.
void Load21(const HostSetup& setup, const std::string& path, const HostInterface& iface, uint32_t handle,
            PluginReport& report) {
  {
    MappedImage image(path);
    if (!image.Valid()) {
      Refuse(report, "couldn't load plugin");
      return;
    }
    if (image.Machine() != IMAGE_FILE_MACHINE_AMD64) {
      Refuse(report, "disabled, wrong machine type");
      return;
    }
    const uint8_t* record = image.FindExport("SKSEPlugin_Version");
    if (!record) {
      Refuse(report, "disabled, no version data");
      return;
    }
    // The record is copied out because its pointer dies with the mapping at the end of this block,
    // before the DLL is loaded for real.
    std::memcpy(report.record, record, kVersionRecordSize);
    report.haveRecord = true;
  }
  const std::string why = CheckRecord(setup, report.record);
  if (!why.empty()) {
    Refuse(report, why);
    return;
  }

  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (!module) {
    // Read before Refuse, since logging and tracing may make system calls that overwrite the last
    // error.
    report.loadError = GetLastError();
    Refuse(report, "couldn't load plugin");
    return;
  }
  Loaded(report, module);
  auto load = Export<Load_t>(module, "SKSEPlugin_Load");
  if (!load) {
    Refuse(report, "does not appear to be an SKSE plugin");
    Unload(report);
    return;
  }
  // With the test switch the host asks twice and goes by the second answer.
  bool loaded = false;
  for (int round = 0; round < (setup.loadTwice ? 2 : 1); ++round) {
    g_loadingHandle = handle;
    loaded = Inside(handle, [&] { return load(&iface); });
    g_loadingHandle = 0;
    report.loadResults.push_back(loaded);
    Trace(loaded ? "load=1" : "load=0");
  }
  if (!loaded) {
    // 2.1.5 and later unload it and, once all plugins are loaded, ask the player.
    HostLog(report, "reported as incompatible during load");
    // Versions 2.1.0 to 2.1.4 keep the module loaded after the failure and set no box text.
    if (setup.skseVersion >= Pack(2, 1, 5)) {
      Unload(report);
      report.errorBox = kFailedToLoadBox;
    }
  }
}

}  // namespace

PluginReport LoadPlugin(const HostSetup& setup, const std::string& path) {
  // The record lives as long as the process: a plugin may keep its pointer.
  static HostInterface iface;
  // Starts afresh for each call; a plugin that kept the pointer from an earlier load sees the new
  // values.
  iface = HostInterface{};
  iface.skseVersion = setup.skseVersion;
  iface.runtimeVersion = setup.runtimeVersion;
  iface.isEditor = setup.editor ? 1 : 0;
  // Three outcomes: NoQueryInterface leaves the pointer null, Offered leads to the messaging
  // table, and any other setting gives a function that answers null.
  iface.QueryInterface = setup.messaging == Messaging::NoQueryInterface ? nullptr : &QueryInterface;
  iface.GetPluginHandle = &GetPluginHandle;
  iface.GetReleaseIndex = &GetReleaseIndex;
  iface.GetPluginInfo = &GetPluginInfo;

  g_setup = &setup;
  PluginReport report;
  g_report = &report;
  const uint32_t handle = g_nextHandle++;
  const uint32_t queriesBefore = g_handleQueries;
  if (GenerationBelow(setup.skseVersion, 2, 1)) {
    HMODULE module = LoadLibraryW(Wide(path).c_str());
    if (!module) {
      report.loadError = GetLastError();
      Refuse(report, "couldn't load plugin");
    } else {
      Loaded(report, module);
      Load20(setup, iface, handle, report);
    }
  } else {
    Load21(setup, path, iface, handle, report);
  }
  report.handleQueries = g_handleQueries - queriesBefore;
  // Cleared before returning, so that a plugin calling back later meets null and not a pointer to
  // a finished call's data.
  g_setup = nullptr;
  g_report = nullptr;
  return report;
}

// Calls the listeners in the order they registered and returns how many were reached. Outside a
// load both handles are 0: a listener that calls GetPluginHandle ends the process, and one that
// calls RegisterListener is refused, so g_listeners doesn't grow under the loop.
uint32_t Dispatch(uint32_t type, void* data, uint32_t dataLen) {
  uint32_t reached = 0;
  for (const Registration& r : g_listeners) {
    if (!r.sender.empty() && r.sender != "SKSE") continue;
    // Built anew for each listener and gone after the call, so a listener must not keep the
    // pointer. Changes to the fields don't reach the next listener, but changes to what data
    // points at do.
    Message message{"SKSE", type, dataLen, data};
    r.listener(&message);
    ++reached;
  }
  return reached;
}

std::wstring Wide(const std::string& utf8) {
  // The length is passed in, so n counts no terminator: a two-byte letter followed by ".dll" is 6
  // bytes and gives 5 units. Empty text gives 0 and an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  // With -1 the count includes the terminator: "ab" gives 3, an empty string 1 and a failure 0, so
  // the next test covers both of the last two.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.pop_back();  // the terminator
  return utf8;
}

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
  }
  return args;
}

std::string ProgramFolder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  // C:\sim\host.exe is cut to C:\sim. If the name can't be read, the path is empty, no separator
  // is found and the result is ".".
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::string(".") : Utf8(path.substr(0, cut).c_str());
}

}  // namespace skse
