#pragma once
// Start-up: takes the plugin from a freshly loaded library to one whose patches are live.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

extern HINSTANCE gDllHandle;
extern bool g_initialized;
// Set when start-up has reached "Init complete": only then are there settings to reload.
extern std::atomic<bool> g_startupComplete;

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

// Registers, once, for the host's messages that a saved game is about to load and that a new game
// starts, each of which reloads the settings; handle: the answer of the record's GetPluginHandle.
// Only for a plugin whose start-up succeeded: a plugin the host unloads must leave no listener
// behind. A host without messaging gets one log line; the plugin then works without reloads.
struct SKSEInterface;
void ListenForReloads(const SKSEInterface* skse, uint32_t handle);
// Reloads the settings from the files start-up read; does nothing before start-up has finished.
// why: what prompted it, for the log.
void ReloadSettings(const char* why);

// Reads the "FileVersion" text of a file's version resource.
bool ReadFileVersion(const char* fileName, std::string& out);
