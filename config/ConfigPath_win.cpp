// Where Talvane (runtime 1.5) finds its INI file: beside the module that holds this code.
#include "config/Config.h"

#if !TALVANE_AE

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "common/Utf8Path.h"

void LoadConfig(SettingsRecord& settings) {
    // Room for the longest path Windows has: Wine (and so Proton) loads plugins from folders
    // deeper than MAX_PATH, and a name cut short would put the INI into another folder.
    std::wstring folder(32768, L'\0');
    const DWORD size = static_cast<DWORD>(folder.size());
    HMODULE module = nullptr;
    // Asked by address, not by name: players rename plugin files.
    void (*const self)(SettingsRecord&) = &LoadConfig;
    DWORD length = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(self), &module) &&
        (length = GetModuleFileNameW(module, &folder[0], size)) != 0 && length < size) {
        PathRemoveFileSpecW(&folder[0]);
    } else {
        folder[0] = L'\0';
    }
    LoadConfigFrom(settings, Utf8Path(folder.c_str()) + "\\Talvane.ini");
}

#endif
