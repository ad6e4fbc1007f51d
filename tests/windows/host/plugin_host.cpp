// A stand-in for the script extender: loads one plugin library and talks to it the way the host
// of the chosen runtime does, printing what it sees, one "host:" line per event.
//
//   plugin_host se|ae <plugin.dll> [--editor] [--load-twice] [--no-calls] [--other-loader]
//                                  [--print-info] [--print-version] [--deny-write=<file>]
//                                  [--unload-then-write=<file>] [--skse=X.Y.Z]
//                                  [--no-room-below=main|plugin]
//
// se: the 2.0.x loader (sim/host): LoadLibrary, SKSEPlugin_Query with a zeroed record, then
//     SKSEPlugin_Load when the query answered true and named the plugin.
// ae: the 2.2.x loader: reads and checks the SKSEPlugin_Version record from the file mapped as an
//     image resource, then loads the DLL and calls SKSEPlugin_Load; a false answer unloads it.
//     --skse=2.1.5 (or another version) takes that host generation's checks instead.
// --other-loader calls Talvane's StartTalvane and LoadINIConfig instead of the host exports.
// --unload-then-write frees the library at the end and tells whether <file> (the log) can then
// be opened for writing.
// --no-room-below=main takes, before the plugin is loaded, every free 64 KiB piece of the
// 1,920 MiB below the main module that a block near it could use; =plugin does the same below the
// plugin once it is loaded, before SKSEPlugin_Load (ae only: se starts up inside LoadLibrary).
// --state compares what the process holds apart from the game's code (see ProcessState) before
// the plugin is loaded and after the host is done with it: one "host: state changed:" line per
// difference, or "host: state unchanged".
// The host records are described here from their byte offsets, independently of the plugin's
// own headers, so that two readings of the layout that disagree show up as a failing test.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/host/SkseLoader.h"

namespace {

constexpr std::size_t kVersionRecordSize = skse::kVersionRecordSize;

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

// What a game, its script extender and other plugins may rely on, and what a library's run-time
// could change as it starts. The floating-point state is read on the loading thread and on a thread
// started afterwards, which gets its start-up state from the system and from every loaded
// library's thread-attach code.
struct FloatState {
    unsigned mxcsr = 0;
    unsigned short x87 = 0;
};

FloatState ReadFloatState() {
    FloatState f;
    __asm__ volatile("stmxcsr %0" : "=m"(f.mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(f.x87));
    // The exception flags record which operations have happened (any float code sets the
    // inexact one); only the controls are state that code relies on.
    f.mxcsr &= ~0x3Fu;
    return f;
}

DWORD WINAPI ReadNewThreadFloatState(void* out) {
    *static_cast<FloatState*>(out) = ReadFloatState();
    return 0;
}

volatile LONG g_threadNameSeen = 0;

// Registered first, before the plugin loads (this host's own run-time has one of its own behind
// it): sees the exception unless a handler added later, in front of it, takes it.
LONG WINAPI SeeThreadName(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != 0x406D1388) return EXCEPTION_CONTINUE_SEARCH;
    ++g_threadNameSeen;
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG WINAPI NoFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

using ProcessState = std::vector<std::pair<std::string, std::string>>;

std::string Hex(unsigned long long v) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llX", v);
    return text;
}

std::string HashWide(const wchar_t* text, std::size_t length) {
    unsigned long long h = 1469598103934665603ull;
    for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint16_t>(text[i])) * 1099511628211ull;
    return Hex(h);
}

ProcessState ReadProcessState() {
    ProcessState s;
    const FloatState here = ReadFloatState();
    s.push_back({"loading thread mxcsr", Hex(here.mxcsr)});
    s.push_back({"loading thread x87", Hex(here.x87)});
    FloatState later;
    HANDLE thread = CreateThread(nullptr, 0, &ReadNewThreadFloatState, &later, 0, nullptr);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    s.push_back({"new thread mxcsr", Hex(later.mxcsr)});
    s.push_back({"new thread x87", Hex(later.x87)});

    s.push_back({"error mode", Hex(GetErrorMode())});
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(&NoFilter);
    SetUnhandledExceptionFilter(filter);
    s.push_back({"unhandled exception filter", Hex(reinterpret_cast<uintptr_t>(filter))});
    g_threadNameSeen = 0;
    RaiseException(0x406D1388, 0, 0, nullptr);
    s.push_back({"thread name exception reaches the host's vectored handler", Hex(g_threadNameSeen)});

    wchar_t text[2048];
    DWORD n = GetCurrentDirectoryW(2048, text);
    s.push_back({"current directory", HashWide(text, n)});
    n = GetDllDirectoryW(2048, text);
    s.push_back({"DLL directory", HashWide(text, n)});
    if (wchar_t* env = GetEnvironmentStringsW()) {
        std::size_t len = 0;
        while (env[len] || env[len + 1]) ++len;
        s.push_back({"environment", HashWide(env, len)});
        FreeEnvironmentStringsW(env);
    }
    s.push_back({"thread locale", Hex(GetThreadLocale())});
    s.push_back({"console code pages", Hex(GetConsoleCP()) + "/" + Hex(GetConsoleOutputCP())});
    s.push_back({"standard handles", Hex(reinterpret_cast<uintptr_t>(GetStdHandle(STD_INPUT_HANDLE))) + "/" +
                                         Hex(reinterpret_cast<uintptr_t>(GetStdHandle(STD_OUTPUT_HANDLE))) + "/" +
                                         Hex(reinterpret_cast<uintptr_t>(GetStdHandle(STD_ERROR_HANDLE)))});
    s.push_back({"priority", Hex(GetPriorityClass(GetCurrentProcess())) + "/" +
                                 Hex(static_cast<unsigned>(GetThreadPriority(GetCurrentThread())))});
    ULONG heapMode = 0;
    HeapQueryInformation(GetProcessHeap(), HeapCompatibilityInformation, &heapMode, sizeof(heapMode), nullptr);
    s.push_back({"process heap mode", Hex(heapMode)});
    return s;
}

void PrintStateChanges(const ProcessState& before, const ProcessState& after) {
    bool changed = false;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i].second == after[i].second) continue;
        std::printf("host: state changed: %s %s -> %s\n", before[i].first.c_str(), before[i].second.c_str(),
                    after[i].second.c_str());
        changed = true;
    }
    if (!changed) std::printf("host: state unchanged\n");
}

// Reserves every free 64 KiB piece within a 32-bit reach below base, so that a search for a block
// near base finds no room. Pieces already in use stay as they are.
void TakeRoomBelow(uintptr_t base) {
    constexpr uintptr_t kPiece = 0x10000;
    constexpr uintptr_t kReach = 0x78000000;
    const uintptr_t limit = base > kReach ? base - kReach : 0;
    unsigned taken = 0;
    for (uintptr_t at = (base & ~(kPiece - 1)) - kPiece; at >= limit && at >= kPiece; at -= kPiece) {
        if (VirtualAlloc(reinterpret_cast<void*>(at), kPiece, MEM_RESERVE, PAGE_NOACCESS)) ++taken;
    }
    std::printf("host: reserved %u pieces below %016llX\n", taken, static_cast<unsigned long long>(base));
}

int Usage() {
    std::printf(
        "usage: plugin_host se|ae <plugin.dll> [--editor] [--load-twice] [--no-calls] [--print-info] "
        "[--print-version] [--deny-write=<file>] [--unload-then-write=<file>] [--other-loader]\n"
        "                               [--skse=X.Y.Z] [--state] [--no-room-below=main|plugin]\n");
    return 2;
}

}  // namespace

int main() {
    // The plugin prints through the same run-time library: unbuffered, the lines stay in order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Paths as UTF-8 from the wide command line: the plugin may lie in a folder of any name.
    const std::vector<std::string> argv = skse::Utf8Arguments();
    const int argc = static_cast<int>(argv.size());
    if (argc < 3) return Usage();
    const std::string runtime = argv[1];
    const std::string pluginPath = argv[2];
    if (runtime != "se" && runtime != "ae") return Usage();

    bool editor = false, loadTwice = false, noCalls = false, otherLoader = false, printInfo = false,
         printVersion = false, state = false;
    std::string denyWrite, unloadThenWrite, noRoomBelow;
    uint32_t skseVersion = 0;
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
        } else if (arg == "--state") {
            state = true;
        } else if (arg.rfind("--deny-write=", 0) == 0) {
            denyWrite = arg.substr(13);
        } else if (arg.rfind("--unload-then-write=", 0) == 0) {
            unloadThenWrite = arg.substr(20);
        } else if (arg == "--no-room-below=main" || arg == "--no-room-below=plugin") {
            noRoomBelow = arg.substr(16);
        } else if (arg.rfind("--skse=", 0) == 0) {
            unsigned major = 0, minor = 0, build = 0;
            if (std::sscanf(arg.c_str() + 7, "%u.%u.%u", &major, &minor, &build) != 3) return Usage();
            skseVersion = skse::Pack(major, minor, build);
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
        held = CreateFileW(skse::Wide(denyWrite).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::printf("host: can't hold %s (error %lu)\n", denyWrite.c_str(), GetLastError());
            return 3;
        }
    }

    ProcessState before;
    if (state) {
        // The state of a game built with Microsoft's compiler, which this host's own run-time
        // start-up does not keep: x87 at double precision, SSE at its reset value.
        const unsigned short x87 = 0x27F;
        const unsigned mxcsr = 0x1F80;
        __asm__ volatile("fldcw %0" : : "m"(x87));
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
        AddVectoredExceptionHandler(1, &SeeThreadName);
        before = ReadProcessState();
    }

    if (noCalls || otherLoader) {
        // Other loaders: LoadLibrary alone, then maybe Talvane's own entry points.
        HMODULE plugin = LoadLibraryW(skse::Wide(pluginPath).c_str());
        if (!plugin) {
            std::printf("host: LoadLibrary failed (error %lu)\n", GetLastError());
            return 3;
        }
        std::printf("host: loaded module=%016llX\n",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(plugin)));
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
        }
        if (state) PrintStateChanges(before, ReadProcessState());
        std::printf("host: done\n");
        return 0;
    }

    if (noRoomBelow == "main") TakeRoomBelow(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));

    skse::HostSetup setup;
    setup.skseVersion = skseVersion ? skseVersion : runtime == "se" ? skse::Pack(2, 0, 19) : skse::Pack(2, 2, 6);
    setup.runtimeVersion = runtime == "se" ? skse::Pack(1, 5, 97) : skse::Pack(1, 6, 1170);
    setup.editor = editor;
    setup.loadTwice = loadTwice;
    setup.trace = [printInfo, noRoomBelow](const std::string& step) {
        if (printInfo || step.rfind("info ", 0) != 0) std::printf("host: %s\n", step.c_str());
        const std::string loaded = "loaded module=";
        if (noRoomBelow == "plugin" && step.rfind(loaded, 0) == 0) {
            TakeRoomBelow(static_cast<uintptr_t>(std::strtoull(step.c_str() + loaded.size(), nullptr, 16)));
        }
    };
    const skse::PluginReport r = skse::LoadPlugin(setup, pluginPath);

    if (r.loadError) std::printf("host: LoadLibrary failed (error %lu)\n", r.loadError);
    if (printVersion && r.haveRecord) {
        std::string hex;
        char byte[3];
        for (std::size_t i = 0; i < kVersionRecordSize; ++i) {
            std::snprintf(byte, sizeof(byte), "%02x", r.record[i]);
            hex += byte;
        }
        std::printf("host: version record %s\n", hex.c_str());
    }
    if (!r.refused.empty()) std::printf("host: refused\n");
    if (!r.errorBox.empty()) std::printf("host: error box \"%s\"\n", r.errorBox.c_str());
    std::printf("host: handle queries=%u\n", r.handleQueries);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (!unloadThenWrite.empty()) {
        if (r.module) std::printf("host: FreeLibrary=%d\n", FreeLibrary(static_cast<HMODULE>(r.module)) ? 1 : 0);
        std::printf("host: still loaded=%d\n", GetModuleHandleW(skse::Wide(pluginPath).c_str()) ? 1 : 0);
        HANDLE log = CreateFileW(skse::Wide(unloadThenWrite).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::printf("host: log writable=%d\n", log != INVALID_HANDLE_VALUE ? 1 : 0);
        if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    }
    if (state) PrintStateChanges(before, ReadProcessState());
    std::printf("host: done\n");
    return 0;
}
