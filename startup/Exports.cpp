// Library entry point and the exports the script extender looks up by name.
#include <windows.h>

#include "common/IDebugLog.h"
#include "startup/HostRecords.h"
#include "startup/Startup.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            gDllHandle = instance;
#if !TALVANE_AE
            // The 1.5 host generation only reports through its exports; the work is done here,
            // whoever loads the library.
            InitPlugin();
#endif
            break;
        case DLL_PROCESS_DETACH:
            // Only on FreeLibrary: at process exit other threads were killed wherever they
            // stood, possibly inside the log, and every line is on disk already.
            if (!reserved) IDebugLog::Close();
            break;
        default:
            break;
    }
    return TRUE;
}

extern "C" {

#if TALVANE_AE

__declspec(dllexport) extern const SKSEPluginVersionData SKSEPlugin_Version = {
    1,                                                    // dataVersion
    1,                                                    // pluginVersion
    "TalvaneAE",                                          // name
    "",                                                   // author
    "",                                                   // supportEmail
    0,                                                    // versionIndependenceEx
    kIndependentBySignatures | kIndependentStructs1_6,    // versionIndependence
    {0},                                                  // compatibleVersions: no list
    0,                                                    // seVersionRequired
};

__declspec(dllexport) bool SKSEPlugin_Load(const SKSEInterface* skse) {
    // In the editor nothing happens at all, not even the log file is created.
    if (skse->isEditor) return false;
    const uint32_t handle = skse->GetPluginHandle ? skse->GetPluginHandle() : 0;
    const bool active = InitPlugin(skse);
    // A false answer unloads the library: a listener left behind would call into nothing.
    if (active) ListenForReloads(skse, handle);
    return active;
}

#else

namespace {
// Asked for once, in the query; the handle stays this plugin's for the life of the process.
uint32_t g_pluginHandle = 0;
}  // namespace

__declspec(dllexport) bool SKSEPlugin_Query(const SKSEInterface* skse, PluginInfo* info) {
    // Start-up has run at attach already; this only returns.
    gDllHandle = GetModuleHandleW(L"Talvane.dll");
    InitPlugin();

    info->infoVersion = 1;
    info->name = "Talvane";
    info->version = 1;

    if (skse->GetPluginHandle) g_pluginHandle = skse->GetPluginHandle();

    if (skse->isEditor) {
        _MESSAGE("loaded in editor, marking as incompatible");
        return false;
    }
    return true;
}

// Start-up ran at attach; only the registration for reloads happens here, where the host
// accepts it.
__declspec(dllexport) bool SKSEPlugin_Load(const SKSEInterface* skse) {
    if (skse) ListenForReloads(skse, g_pluginHandle);
    return true;
}

// For loaders other than the script extender.
__declspec(dllexport) bool StartTalvane() {
    gDllHandle = GetModuleHandleW(L"Talvane.dll");
    InitPlugin();
    return true;
}

// For loaders other than the script extender: reads the settings files again.
__declspec(dllexport) void LoadINIConfig() { ReloadSettings("LoadINIConfig was called"); }

#endif

}  // extern "C"
