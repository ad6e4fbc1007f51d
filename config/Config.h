#pragma once
// Reading Talvane.ini into Settings, and writing it back (with its comments) when it is missing
// or carries another configuration version.
#include <string>

#include "config/ConfigDiagnostics.h"
#include "config/ConfigFiles.h"
#include "config/Settings.h"
#include "config/SimpleIniDoc.h"

#include <map>

// The two plugin libraries read the same files, but only Talvane.dll uses the legendary settings.
enum class PluginDll { Talvane, TalvaneAE };
constexpr PluginDll kThisPluginDll = TALVANE_AE ? PluginDll::TalvaneAE : PluginDll::Talvane;

// What reading the settings files found, for the plugin's log and for talvane-check.
struct ConfigReport {
    // Whose rules the warnings speak for: the plugin's own, or the one talvane-check is asked about.
    PluginDll dll = kThisPluginDll;
    FileRead file = FileRead::Missing;
    int rc = 0;  // SimpleIni's result: -3 when the file couldn't be read, -2 when memory ran out
    int fileErrno = 0;
    bool customRead = false;
    ConfigWarnings warnings;
    // Where each level of PerksAtLevelUp in effect was set ("Talvane.ini line 5: [PerksAtLevelUp] 1 = 3").
    std::map<uint32_t, std::string> perkSources;
};

// Reads the file at path into doc and settings; every setting the file lacks takes its default.
// A file that can't be read leaves settings untouched unless defaultsWhenUnreadable. Writes no log
// line and never rewrites the file.
void ReadConfigFile(SettingsRecord& settings, CSimpleIniA& doc, const std::string& path, ConfigReport& report,
                    bool defaultsWhenUnreadable);
// Talvane_custom.ini beside the file at path.
std::string CustomConfigPath(const std::string& path);
// Every key of the file at customPath, when there is one, replaces the same key in settings
// (level tables entry by entry). The file is only ever read. Then warns about what the settings in
// effect add up to (the perks that level-ups give in total).
void ApplyCustomConfig(SettingsRecord& settings, const std::string& customPath, ConfigReport& report);

#if TALVANE_AE
// path: the plugin's folder with its trailing separator, then "Talvane.ini".
bool LoadConfig(SettingsRecord& settings, const std::string& path);
bool UpdateConfigFile(SettingsRecord& settings, CSimpleIniA& ini, const char* path);
#else
// Reads Talvane.ini beside the module that holds the plugin's code (Windows build).
void LoadConfig(SettingsRecord& settings);
// The loader proper, given the path it would build.
void LoadConfigFrom(SettingsRecord& settings, const std::string& path);
void UpdateConfigFile(SettingsRecord& settings, CSimpleIniA& ini, const char* path);
#endif
