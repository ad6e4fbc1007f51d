#include "startup/Startup.h"

#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "Hook_Skill.h"
#include "address/Reloc.h"
#include "common/IDebugLog.h"
#include "common/Utf8Path.h"
#include "config/Config.h"
#include "config/Settings.h"
#include "skse64_common/BranchTrampoline.h"
#include "startup/HostRecords.h"

HINSTANCE gDllHandle = nullptr;
bool g_initialized = false;
std::atomic<bool> g_startupComplete{false};

namespace {

constexpr std::size_t kTrampolineSize = 0x10000;

unsigned long long AsU64(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The log's first line names the release, so that a player's log says which build wrote it.
#if !TALVANE_AE
constexpr char kReleaseLine[] = "Talvane " TALVANE_VERSION " (Talvane.dll, game runtime 1.5.97)";
#endif

}  // namespace

#if TALVANE_AE

namespace {

// The host generation this plugin was built against, for the log only.
constexpr uint32_t kBuiltSkseVersion = 0x02020020;     // 2.2.2
constexpr uint32_t kBuiltRuntimeVersion = 0x01062800;  // 1.6.640

}  // namespace

std::string PackedVersionText(uint32_t packed) {
    char text[32];
    const unsigned major = packed >> 24, minor = (packed >> 16) & 0xFF, build = (packed >> 4) & 0xFFF,
                   sub = packed & 0xF;
    if (sub)
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", major, minor, build, sub);
    else
        std::snprintf(text, sizeof(text), "%u.%u.%u", major, minor, build);
    return text;
}

bool IniPathBesideModule(const char* moduleFileName, std::string& iniPath) {
    const std::string name = moduleFileName ? moduleFileName : "";
    const std::size_t sep = name.find_last_of("\\/");
    if (sep == std::string::npos) return false;
    iniPath = name.substr(0, sep + 1) + "Talvane.ini";
    return true;
}

bool InitPlugin(const void* skse) {
    if (g_initialized) {
        _MESSAGE("Already initialized.");
        return true;
    }
    g_initialized = true;

    IDebugLog::OpenRelativeToFolder(CSIDL_PERSONAL, "\\My Games\\Skyrim Special Edition\\SKSE\\Talvane.log");

    // One DLL serves every 1.6 runtime from 1.6.629 on: the first line names the one that runs,
    // as the host reports it, so that a player's log answers "which game was this?" at a glance.
    const auto* host = static_cast<const SKSEInterface*>(skse);
    const std::string runtime = PackedVersionText(host->runtimeVersion);
    _MESSAGE("Talvane " TALVANE_VERSION " (TalvaneAE.dll, game runtime %s)", runtime.c_str());
    _MESSAGE("Compiled skse:0x%08X runtime:0x%08X. Now skse:0x%08X runtime:0x%08X", kBuiltSkseVersion,
             kBuiltRuntimeVersion, host->skseVersion, host->runtimeVersion);
    const HMODULE mainModule = GetModuleHandleA(nullptr);
    _MESSAGE("imagebase = %016I64X", AsU64(mainModule));
    _MESSAGE("gDllHandle = %016I64X", AsU64(gDllHandle));

    if (!g_gameTrampoline.Create(kTrampolineSize, mainModule)) {
        _MESSAGE("couldn't create branch trampoline. this is fatal. skipping remainder of init process.");
        return false;
    }
    // The generated stubs call the rule functions with 32-bit displacements, so they live just
    // below this library's own image.
    if (!g_codegenBuffer.Create(kTrampolineSize, gDllHandle)) {
        _MESSAGE("couldn't create codegen buffer. this is fatal. skipping remainder of init process.");
        return false;
    }

    wchar_t wideFileName[4096];
    const DWORD len = GetModuleFileNameW(gDllHandle, wideFileName, sizeof(wideFileName) / sizeof(wideFileName[0]));
    if (len == 0) {
        // The line players and their tools have always searched for, whichever call it names.
        _MESSAGE("GetModuleFileNameA fail:%u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    wideFileName[sizeof(wideFileName) / sizeof(wideFileName[0]) - 1] = L'\0';
    const std::string moduleFileName = Utf8Path(wideFileName);
    std::string iniPath;
    if (!IniPathBesideModule(moduleFileName.c_str(), iniPath)) {
        _MESSAGE("Strange dll path:%s", moduleFileName.c_str());
        return false;
    }
    if (!LoadConfig(Settings, iniPath)) return false;
    PublishSettings(Settings);

    if (!Hook_Skill_Commit()) return false;

    _MESSAGE("Init complete");
    g_startupComplete = true;
    return true;
}

#else

void InitPlugin() {
    if (g_initialized) return;
    g_initialized = true;

    IDebugLog::OpenRelativeToFolder(CSIDL_PERSONAL, "\\My Games\\Skyrim Special Edition\\Talvane\\Talvane.log");
    _MESSAGE("%s", kReleaseLine);

    _MESSAGE("imagebase = %016I64X ===============", AsU64(GetModuleHandleA(nullptr)));
    _MESSAGE("reloc mgr imagebase = %016I64X ==============", static_cast<unsigned long long>(g_relocBase));

    // Only the ability to read the game's version resource is tested; the text is not compared.
    std::string version;
    if (!ReadFileVersion("SkyrimSE.exe", version)) {
        MessageBoxA(nullptr, "Can't access SkyrimSE.exe's version info, Talvane won't be initialized", "Talvane",
                    MB_OK);
        return;
    }

    if (!g_gameTrampoline.Create(kTrampolineSize)) {
        _MESSAGE("couldn't create branch trampoline. this is fatal. skipping remainder of init process.");
        return;
    }
    // The generated stubs call the rule functions with 32-bit displacements, so they live just
    // below this library's own image.
    if (!g_codegenBuffer.Create(kTrampolineSize, gDllHandle)) {
        _MESSAGE("couldn't create codegen buffer. this is fatal. skipping remainder of init process.");
        return;
    }

    // An unreadable INI leaves the defaults; the patches go in either way.
    LoadConfig(Settings);
    PublishSettings(Settings);

    if (!Hook_Skill_Commit()) return;

    _MESSAGE("Init complete");
    g_startupComplete = true;
}

#endif

bool ReadFileVersion(const char* fileName, std::string& out) {
    if (!fileName || !*fileName) return false;
    const std::wstring wideName = WidePath(fileName);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(wideName.c_str(), &handle);
    if (size == 0) return false;

    char* block = new (std::nothrow) char[size];
    if (!block) return false;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    if (!GetFileVersionInfoW(wideName.c_str(), handle, size, block) ||
        !VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translationBytes)) {
        delete[] block;
        return false;
    }

    // A resource without a translation table is still a readable resource; it just has no
    // string table to look the text up in.
    if (translations && translationBytes >= sizeof(Translation)) {
        wchar_t subBlock[128];
        const unsigned long langCodePage =
            (static_cast<unsigned long>(translations[0].language) << 16) | translations[0].codePage;
        std::swprintf(subBlock, sizeof(subBlock) / sizeof(subBlock[0]), L"\\StringFileInfo\\%08lx\\%ls",
                      langCodePage, L"FileVersion");
        void* text = nullptr;
        UINT textLen = 0;
        if (VerQueryValueW(block, subBlock, &text, &textLen) && text) out = Utf8Path(static_cast<const wchar_t*>(text));
    }

    delete[] block;
    return true;
}
