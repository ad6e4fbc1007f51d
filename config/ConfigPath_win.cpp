// Where Talvane (runtime 1.5) finds its INI file: beside the module that holds this code.
#include "config/Config.h"

#if !TALVANE_AE

#include <windows.h>
#include <shlwapi.h>

#include "common/Utf8Path.h"

void LoadConfig(SettingsRecord& settings) {
    wchar_t folder[MAX_PATH] = L"";
    HMODULE module = nullptr;
    // Asked by address, not by name: players rename plugin files.
    void (*const self)(SettingsRecord&) = &LoadConfig;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(self), &module) &&
        GetModuleFileNameW(module, folder, MAX_PATH) != 0) {
        folder[MAX_PATH - 1] = L'\0';
        PathRemoveFileSpecW(folder);
    } else {
        folder[0] = L'\0';
    }
    LoadConfigFrom(settings, Utf8Path(folder) + "\\Talvane.ini");
}

#endif
