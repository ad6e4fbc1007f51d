// A stand-in for the script extender: loads one plugin library and talks to it the way the host
// of the chosen runtime does, printing what it sees, one "host:" line per event.
//
//   plugin_host se|ae <plugin.dll> [--editor] [--load-twice] [--no-calls] [--other-loader]
//                                  [--print-info] [--print-version] [--deny-write=<file>]
//                                  [--unload-then-write=<file>]
//
// se: SKSEPlugin_Query(interface, info), then SKSEPlugin_Load when the query answered true.
// ae: reads the exported SKSEPlugin_Version record before calling any code, refuses a record
//     whose version is not 1, then SKSEPlugin_Load.
// --other-loader calls Talvane's StartTalvane and LoadINIConfig instead of the host exports.
// --unload-then-write frees the library at the end and tells whether <file> (the log) can then
// be opened for writing.
// The host records are described here from their byte offsets, independently of the plugin's
// own headers, so that two readings of the layout that disagree show up as a failing test.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct HostInterface {
    uint32_t skseVersion;     // 0
    uint32_t runtimeVersion;  // 4
    uint32_t editorVersion;   // 8
    uint32_t isEditor;        // 12
    void* queryInterface;     // 16
    void* getPluginHandle;    // 24
    void* more[4];            // the rest of the real record; nothing may call into it
};
static_assert(offsetof(HostInterface, isEditor) == 12, "layout");
static_assert(offsetof(HostInterface, getPluginHandle) == 24, "layout");

constexpr std::size_t kInfoSize = 24;
constexpr std::size_t kVersionRecordSize = 848;

int g_handleQueries = 0;

uint32_t GetPluginHandle() {
    ++g_handleQueries;
    return 7;
}

void* UnexpectedCall() {
    std::printf("host: unexpected call into the interface record\n");
    TerminateProcess(GetCurrentProcess(), 4);
    return nullptr;
}

// GetProcAddress returns one function type for every export, data included.
template <typename T>
T Export(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Headless Wine shows no message box, so the host takes MessageBoxA over to see what the plugin
// asks for.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::printf("host: MessageBoxA owner=%llu type=%u caption=\"%s\" text=\"%s\"\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(owner)), type,
                caption ? caption : "(null)", text ? text : "(null)");
    return IDOK;
}

bool InterceptMessageBox() {
    HMODULE user32 = LoadLibraryA("user32.dll");
    auto* target = user32 ? Export<uint8_t*>(user32, "MessageBoxA") : nullptr;
    if (!target) return false;
    // mov rax, imm64; jmp rax
    uint8_t code[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const auto dest = reinterpret_cast<uint64_t>(&RecordMessageBox);
    std::memcpy(code + 2, &dest, sizeof(dest));
    DWORD old = 0;
    if (!VirtualProtect(target, sizeof(code), PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(target, code, sizeof(code));
    VirtualProtect(target, sizeof(code), old, &old);
    FlushInstructionCache(GetCurrentProcess(), target, sizeof(code));
    return true;
}

int Usage() {
    std::printf(
        "usage: plugin_host se|ae <plugin.dll> [--editor] [--load-twice] [--no-calls] [--print-info] "
        "[--print-version] [--deny-write=<file>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The plugin prints through the same run-time library: unbuffered, the lines stay in order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) return Usage();
    const std::string runtime = argv[1];
    const char* pluginPath = argv[2];
    if (runtime != "se" && runtime != "ae") return Usage();

    bool editor = false, loadTwice = false, noCalls = false, otherLoader = false, printInfo = false,
         printVersion = false;
    std::string denyWrite, unloadThenWrite;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--editor") {
            editor = true;
        } else if (arg == "--load-twice") {
            loadTwice = true;
        } else if (arg == "--no-calls") {
            noCalls = true;
        } else if (arg == "--other-loader") {
            otherLoader = true;
        } else if (arg == "--print-info") {
            printInfo = true;
        } else if (arg == "--print-version") {
            printVersion = true;
        } else if (arg.rfind("--deny-write=", 0) == 0) {
            denyWrite = arg.substr(13);
        } else if (arg.rfind("--unload-then-write=", 0) == 0) {
            unloadThenWrite = arg.substr(20);
        } else {
            return Usage();
        }
    }

    std::printf("host: main module=%016llX\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr))));
    if (!InterceptMessageBox()) {
        std::printf("host: can't intercept MessageBoxA\n");
        return 3;
    }

    // Another program holding the file for reading only; nobody may write it meanwhile. (The tests
    // run as root, for whom a read-only attribute doesn't stop a write.)
    HANDLE held = INVALID_HANDLE_VALUE;
    if (!denyWrite.empty()) {
        held = CreateFileA(denyWrite.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::printf("host: can't hold %s (error %lu)\n", denyWrite.c_str(), GetLastError());
            return 3;
        }
    }

    HostInterface skse{};
    skse.skseVersion = runtime == "se" ? 0x02000130 : 0x02020060;     // 2.0.19 / 2.2.6
    skse.runtimeVersion = runtime == "se" ? 0x01050610 : 0x01064920;  // 1.5.97 / 1.6.1170
    skse.isEditor = editor ? 1 : 0;
    skse.queryInterface = reinterpret_cast<void*>(&UnexpectedCall);
    skse.getPluginHandle = reinterpret_cast<void*>(&GetPluginHandle);
    for (auto& p : skse.more) p = reinterpret_cast<void*>(&UnexpectedCall);

    HMODULE plugin = LoadLibraryA(pluginPath);
    if (!plugin) {
        std::printf("host: LoadLibrary failed (error %lu)\n", GetLastError());
        return 3;
    }
    std::printf("host: loaded module=%016llX\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(plugin)));
    if (noCalls) {
        std::printf("host: done\n");
        return 0;
    }
    if (otherLoader) {
        auto start = Export<bool (*)()>(plugin, "StartTalvane");
        auto loadIni = Export<void (*)()>(plugin, "LoadINIConfig");
        if (!start || !loadIni) {
            std::printf("host: no StartTalvane or LoadINIConfig\n");
            return 3;
        }
        std::printf("host: StartTalvane=%d\n", start() ? 1 : 0);
        loadIni();
        std::printf("host: LoadINIConfig returned\n");
        std::printf("host: done\n");
        return 0;
    }

    using Load_t = bool (*)(const HostInterface*);
    auto load = Export<Load_t>(plugin, "SKSEPlugin_Load");
    if (!load) {
        std::printf("host: no SKSEPlugin_Load\n");
        return 3;
    }

    if (runtime == "se") {
        using Query_t = bool (*)(const HostInterface*, void*);
        auto query = Export<Query_t>(plugin, "SKSEPlugin_Query");
        if (!query) {
            std::printf("host: no SKSEPlugin_Query\n");
            return 3;
        }
        // Filled with a marker, so that a field the plugin leaves alone stands out.
        alignas(8) uint8_t info[kInfoSize];
        std::memset(info, 0xCC, sizeof(info));
        const bool queried = query(&skse, info);
        std::printf("host: query=%d\n", queried ? 1 : 0);
        if (printInfo) {
            uint32_t infoVersion, version;
            const char* name;
            std::memcpy(&infoVersion, info + 0, 4);
            std::memcpy(&name, info + 8, 8);
            std::memcpy(&version, info + 16, 4);
            std::printf("host: info infoVersion=%u name=%s version=%u\n", infoVersion, name, version);
        }
        if (!queried) {
            std::printf("host: plugin declined\n");
            std::printf("host: handle queries=%d\n", g_handleQueries);
            return 0;
        }
    } else {
        const auto* record = Export<const uint8_t*>(plugin, "SKSEPlugin_Version");
        if (!record) {
            std::printf("host: no SKSEPlugin_Version\n");
            return 3;
        }
        if (printVersion) {
            std::string hex;
            char byte[3];
            for (std::size_t i = 0; i < kVersionRecordSize; ++i) {
                std::snprintf(byte, sizeof(byte), "%02x", record[i]);
                hex += byte;
            }
            std::printf("host: version record %s\n", hex.c_str());
        }
        uint32_t dataVersion;
        std::memcpy(&dataVersion, record, 4);
        if (dataVersion != 1) {
            std::printf("host: version record %u not supported\n", dataVersion);
            return 0;
        }
    }

    for (int round = 0; round < (loadTwice ? 2 : 1); ++round) std::printf("host: load=%d\n", load(&skse) ? 1 : 0);
    std::printf("host: handle queries=%d\n", g_handleQueries);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (!unloadThenWrite.empty()) {
        std::printf("host: FreeLibrary=%d\n", FreeLibrary(plugin) ? 1 : 0);
        std::printf("host: still loaded=%d\n", GetModuleHandleA(pluginPath) ? 1 : 0);
        HANDLE log = CreateFileA(unloadThenWrite.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::printf("host: log writable=%d\n", log != INVALID_HANDLE_VALUE ? 1 : 0);
        if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    }
    std::printf("host: done\n");
    return 0;
}
