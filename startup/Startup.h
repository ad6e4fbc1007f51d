#pragma once
// Start-up: takes the plugin from a freshly loaded library to one whose patches are live.
#include <windows.h>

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
#else
void InitPlugin();
#endif

// Reads the "FileVersion" text of a file's version resource.
bool ReadFileVersion(const char* fileName, std::string& out);
