#pragma once
// Start-up: takes the plugin from a freshly loaded library to one whose patches are live.
#include <windows.h>

#include <cstdint>
#include <string>

extern HINSTANCE gDllHandle;
extern bool g_initialized;

#if TALVANE_AE
// Reads the host's interface record (its first two fields, for the log). True when the plugin is
// active or was initialised before.
bool InitPlugin(const void* skse);

// The INI path beside the module named moduleFileName: everything up to and including its last
// '\' or '/', then "Talvane.ini". False when the name is empty or holds no separator.
bool IniPathBesideModule(const char* moduleFileName, std::string& iniPath);

// A version packed as the host packs it (major << 24 | minor << 16 | build << 4 | sub-build) as
// text: "1.6.1170", with the sub-build only when it is not 0 ("1.6.1170.1").
std::string PackedVersionText(uint32_t packed);
#else
void InitPlugin();
#endif

// Reads the "FileVersion" text of a file's version resource.
bool ReadFileVersion(const char* fileName, std::string& out);
