#pragma once
// Reading Talvane.ini into Settings, and writing it back (with its comments) when it is missing
// or carries another configuration version.
#include <cstddef>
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
    FileError fileError;  // why the file couldn't be read, when it couldn't
    bool customRead = false;
    bool customNotText = false;  // Talvane_custom.ini is there, but holds nothing readable as text
    FileRead custom = FileRead::Missing;  // Failed also when it couldn't be parsed
    int customErrno = 0;
    ConfigWarnings warnings;
    // Where each level of PerksAtLevelUp in effect was set ("Talvane.ini line 5: [PerksAtLevelUp] 1 = 3").
    std::map<uint32_t, std::string> perkSources;
    // Where the warnings about Talvane_custom.ini begin; those before are about Talvane.ini.
    size_t customWarningsFrom = static_cast<size_t>(-1);
};

// The plugin's log shows at most this many warnings per file, then says how many more there were.
constexpr size_t kLoggedWarningsPerFile = 100;

// Reads the file at path into doc and settings; every setting the file lacks takes its default.
// A file that can't be read leaves settings untouched unless defaultsWhenUnreadable. Writes no log
// line and never rewrites the file.
void ReadConfigFile(SettingsRecord& settings, CSimpleIniA& doc, const std::string& path, ConfigReport& report,
                    bool defaultsWhenUnreadable, ReadMode mode = ReadMode::Shared);
// Talvane_custom.ini beside the file at path.
std::string CustomConfigPath(const std::string& path);
// Every key of the file at customPath, when there is one, replaces the same key in settings
// (level tables entry by entry). The file is only ever read. A file that is there but can't be
// read is a warning, and report.custom says Failed. Then warns about what the settings in effect
// add up to (the perks that level-ups give in total).
void ApplyCustomConfig(SettingsRecord& settings, const std::string& customPath, ConfigReport& report,
                       ReadMode mode = ReadMode::Shared);

// What ReloadConfig did.
enum class Reload {
    Changed,    // a new record is in use
    Unchanged,  // the files hold the values in use: no new record
    Kept,       // a file couldn't be read: the settings in use stay as they are
};

// Reads Talvane.ini at path and Talvane_custom.ini beside it again, while the game runs, by the
// loader's own rules and with its warnings, and makes the result the settings in use when it
// differs from them. Never writes, renames or backs up a file. Says in the log what it did.
// Callers from any thread are served one at a time.
Reload ReloadConfig(const std::string& path);

// The Talvane.ini that start-up read; empty until the loader has run.
const std::string& LoadedConfigPath();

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
