// Where Talvane (runtime 1.5) finds its INI file: beside the module that holds this code.
#include "config/Config.h"

#if !TALVANE_AE

#include <windows.h>
#include <shlwapi.h>

void LoadConfig(SettingsRecord& settings) {
    char folder[MAX_PATH] = "";
    HMODULE module = nullptr;
    // Asked by address, not by name: players rename plugin files.
    void (*const self)(SettingsRecord&) = &LoadConfig;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(self), &module) &&
        GetModuleFileNameA(module, folder, sizeof(folder)) != 0) {
        folder[sizeof(folder) - 1] = '\0';
        PathRemoveFileSpecA(folder);
    } else {
        folder[0] = '\0';
    }
    LoadConfigFrom(settings, std::string(folder) + "\\Talvane.ini");
}

#endif
