#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "startup/Startup.h"

TEST(ReadFileVersion, NeedsAReadableVersionResource) {
    std::string text = "unchanged";
    EXPECT_FALSE(ReadFileVersion("", text));
    EXPECT_FALSE(ReadFileVersion("talvane_no_such_file.exe", text));
    // The test program carries no version resource.
    char self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
    EXPECT_FALSE(ReadFileVersion(self, text));
    EXPECT_EQ(text, "unchanged");

    // Found by name alone through the system's search order, as the game's executable is.
    ASSERT_TRUE(ReadFileVersion("kernel32.dll", text));
    EXPECT_NE(text, "unchanged");
    EXPECT_NE(text.find('.'), std::string::npos) << text;
}

#if TALVANE_AE
TEST(IniPathBesideModule, CutsAfterTheLastSeparator) {
    const struct {
        const char* module;
        bool ok;
        const char* ini;
    } cases[] = {
        {"C:\\Talvane.dll", true, "C:\\Talvane.ini"},
        {"C:\\Games\\Skyrim\\Data\\SKSE\\Plugins\\TalvaneAE.dll", true,
         "C:\\Games\\Skyrim\\Data\\SKSE\\Plugins\\Talvane.ini"},
        {"Z:/mods/with.dots/TalvaneAE.dll", true, "Z:/mods/with.dots/Talvane.ini"},
        {"C:\\mixed/sep\\TalvaneAE.dll", true, "C:\\mixed/sep\\Talvane.ini"},
        {"TalvaneAE.dll", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string ini;
        EXPECT_EQ(IniPathBesideModule(c.module, ini), c.ok) << c.module;
        EXPECT_EQ(ini, c.ini) << c.module;
    }
}

// The runtime in the log's first line: every field at its widest, and the sub-build shown only
// when the host sets it.
TEST(PackedVersionText, ReadsTheHostsPacking) {
    const struct {
        uint32_t packed;
        const char* text;
    } cases[] = {
        {0x01064920, "1.6.1170"},
        {0x01062800, "1.6.640"},
        {0x01062801, "1.6.640.1"},
        {0x01050610, "1.5.97"},
        {0xFFFFFFFF, "255.255.4095.15"},
        {0, "0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(PackedVersionText(c.packed), c.text) << std::hex << c.packed;
}
#endif
