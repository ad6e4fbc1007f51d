#pragma once
// Reading Talvane.ini into Settings, and writing it back (with its comments) when it is missing
// or carries another configuration version.
#include <string>

#include "config/Settings.h"
#include "config/SimpleIniDoc.h"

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
