// The "Warning:" lines about a settings file: one row per mistake a player makes, with the lines
// the log must show after the loading lines and, where it matters, the value that is in effect.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using config_test::ConfigTest;
using config_test::DefaultFile;
using config_test::ReadFile;
using config_test::WriteFile;
using Lines = std::vector<std::string>;

const std::string kCurrent = "[General]\r\nVersion = 4\r\n";  // lines 1 and 2

// The log lines that follow the loading lines of a current file.
Lines Warnings(const Lines& log) {
    Lines warnings;
    for (const auto& line : log) {
        if (line.rfind("Warning:", 0) == 0) warnings.push_back(line);
    }
    return warnings;
}

TEST_F(ConfigTest, Diagnostics) {
    const std::string w = "Warning: Talvane.ini ";
    const struct {
        std::string text;
        Lines expected;
        std::function<bool(const SettingsRecord&)> inEffect;
    } cases[] = {
        {kCurrent + "[SkillCaps]\r\niSmithng = 150\r\n",
         {w + "line 4: unknown key iSmithng in [SkillCaps] (did you mean iSmithing?); it is not used"},
         [](const SettingsRecord& s) { return s.SkillCaps[4] == 100; }},
        {kCurrent + "[SkillCaps]\r\nfSmithing = 150\r\nMyCap = 3\r\n",
         {w + "line 4: unknown key fSmithing in [SkillCaps] (did you mean iSmithing?); it is not used",
          w + "line 5: unknown key MyCap in [SkillCaps]; it is not used"},
         nullptr},
        {kCurrent + "[SkillCap]\r\niSmithing = 150\r\n[Whatever]\r\n",
         {w + "line 3: unknown section [SkillCap] (did you mean SkillCaps?); its keys are not used",
          w + "line 5: unknown section [Whatever]; its keys are not used"},
         nullptr},
        {kCurrent + "[General]\r\nVersoin = 4\r\n",
         {w + "line 4: unknown key Versoin in [General] (did you mean Version?); it is not used"},
         nullptr},
        {kCurrent + "[SkillCaps]\r\niSmithing = \"150\"\r\niBlock = 150 ; my cap\r\niSneak = 12abc\r\n",
         {w + "line 5: [SkillCaps] iBlock = \"150 ; my cap\" has a comment after its value; put comments on a line "
              "of their own. After a value a comment counts as part of it: a whole number then takes its default, a "
              "decimal number or true/false keeps the value before the comment. Here 100 (the default) is used",
          w + "line 4: [SkillCaps] iSmithing = \"150\" is not a whole number: write it without the quotes; 100 (the "
              "default) is used",
          w + "line 6: [SkillCaps] iSneak = \"12abc\" is not a whole number: 100 (the default) is used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 100 && s.SkillCaps[4] == 100; }},
        {kCurrent + "[SkillCaps]\r\niSneak = 99999999999\r\n",
         {w + "line 4: [SkillCaps] iSneak = 99999999999 is beyond the range of a setting: 2147483647 is used"},
         nullptr},
        {kCurrent + "[SkillExpGainMults]\r\nfAlchemy = 1,5\r\nfSneak = \"1.5\"\r\nfBlock = 2 # double\r\nfSmithing =\r\n",
         {w + "line 6: [SkillExpGainMults] fBlock = \"2 # double\" has a comment after its value; put comments on a "
              "line of their own. After a value a comment counts as part of it: a whole number then takes its "
              "default, a decimal number or true/false keeps the value before the comment. Here 2 is used",
          w + "line 7: [SkillExpGainMults] fSmithing = \"\" is not a number: 0 is used",
          w + "line 7: [SkillExpGainMults] fSmithing is 0: that experience is switched off",
          w + "line 5: [SkillExpGainMults] fSneak = \"1.5\" is not a number: write it without the quotes; 0 is used",
          w + "line 5: [SkillExpGainMults] fSneak is 0: that experience is switched off",
          w + "line 4: [SkillExpGainMults] fAlchemy = \"1,5\" is not a number: write 1.5 (a point, not a comma); 1 "
              "is used"},
         [](const SettingsRecord& s) { return s.SkillExpGainMults[10] == 1.0f && s.SkillExpGainMults[9] == 0.0f; }},
        {kCurrent + "[SkillExpGainMults]\r\nfAlchemy = nan\r\nfSneak = inf\r\n",
         {w + "line 5: [SkillExpGainMults] fSneak = inf is not a finite number: 1 (the default) is used",
          w + "line 4: [SkillExpGainMults] fAlchemy = nan is not a finite number: 1 (the default) is used"},
         [](const SettingsRecord& s) { return s.SkillExpGainMults[10] == 1.0f && s.SkillExpGainMults[9] == 1.0f; }},
        {kCurrent + "[LevelSkillExpMults]\r\nfAlchemy = 0.004\r\nfSneak = -2\r\n",
         {w + "line 5: [LevelSkillExpMults] fSneak is -2: that experience is taken away instead of given",
          w + "line 4: [LevelSkillExpMults] fAlchemy = 0.004 is written as 0.00 when the plugin rewrites the file"},
         [](const SettingsRecord& s) { return s.LevelSkillExpMults[10] == 0.004f && s.LevelSkillExpMults[9] == -2.0f; }},
        // Each says what the game then gets: a level-up gives no perks below 0 (it never takes any),
        // takes health away, and reads a carry weight below 0 as a huge one.
        {kCurrent + "[PerksAtLevelUp]\r\n10 = -1\r\n[HealthAtLevelUp]\r\n5 = -5\r\n"
                    "[CarryWeightAtStaminaLevelUp]\r\n20 = -1\r\n",
         {w + "line 4: [PerksAtLevelUp] 10 is -1: level-ups from there on give no perks (a level-up can't take "
              "perks away)",
          w + "line 6: [HealthAtLevelUp] 5 is -5: level-ups from there on take it away",
          w + "line 8: [CarryWeightAtStaminaLevelUp] 20 is -1: a carry weight below 0 is read as 4294967295, so "
              "level-ups from there on add that much carry weight; write 0 for none"},
         [](const SettingsRecord& s) {
             return GetValueAtLevel(s.HealthAtLevelUp, 5) == uint32_t(-5) &&
                    GetValueAtLevel(s.CarryWeightAtStaminaLevelUp, 20) == uint32_t(-1);
         }},
        // At the edges: a little below 0 is still below 0; no reward and the most perks a level-up
        // can give are what they say.
        {kCurrent + "[LevelSkillExpMults]\r\nfSneak = -0.5\r\n[PerksAtLevelUp]\r\n100 = 127\r\n"
                    "[HealthAtLevelUp]\r\n5 = 0\r\n[CarryWeightAtHealthLevelUp]\r\n5 = 0\r\n",
         {w + "line 4: [LevelSkillExpMults] fSneak is -0.5: that experience is taken away instead of given"},
         nullptr},
        {kCurrent + "[PerksAtLevelUp]\r\nabc = 2\r\n12abc = 0.5\r\n5 = 1\r\n05 = 4\r\n",
         {w + "line 4: [PerksAtLevelUp] key \"abc\" is not a level number: it is read as level 0",
          w + "line 5: [PerksAtLevelUp] key \"12abc\" is not a level number: it is read as level 12",
          w + "lines 6, 7: [PerksAtLevelUp] keys 5, 05 all give level 5: only 05 is used"},
         [](const SettingsRecord& s) { return GetValueAtLevel(s.PerksAtLevelUp, 5) == 4.0f; }},
        // Of two names for one level, the one not used says nothing of what its value would do.
        {kCurrent + "[PerksAtLevelUp]\r\n5 = 500\r\n05 = 2\r\n[HealthAtLevelUp]\r\n7 = -5\r\n07 = 20\r\n"
                    "[SkillExpGainMults\\BaseSkillLevel\\Smithing]\r\n10 = 0\r\n010 = 2\r\n",
         {w + "lines 7, 8: [HealthAtLevelUp] keys 7, 07 all give level 7: only 07 is used",
          w + "lines 4, 5: [PerksAtLevelUp] keys 5, 05 all give level 5: only 05 is used",
          w + "lines 10, 11: [SkillExpGainMults\\BaseSkillLevel\\Smithing] keys 10, 010 all give level 10: only 010 "
              "is used"},
         [](const SettingsRecord& s) {
             return GetValueAtLevel(s.PerksAtLevelUp, 5) == 2.0f && GetValueAtLevel(s.HealthAtLevelUp, 7) == 20u &&
                    GetValueAtLevel(s.SkillExpGainMultsByBaseSkillLevel[4], 10) == 2.0f;
         }},
        // A key that isn't a level number still sets a level, and the warning says which.
        {kCurrent + "[HealthAtLevelUp]\r\n1.5 = 30\r\n99999999999 = 20\r\n",
         {w + "line 4: [HealthAtLevelUp] key \"1.5\" is not a level number: it is read as level 1",
          w + "line 5: [HealthAtLevelUp] key \"99999999999\" is not a level number: it is read as level 2147483647"},
         [](const SettingsRecord& s) {
             return GetValueAtLevel(s.HealthAtLevelUp, 1) == 30u && GetValueAtLevel(s.HealthAtLevelUp, 2147483647u) == 20u;
         }},
        {kCurrent + "[SkillCaps]\r\niBlock = 120\r\nIBLOCK = 130\r\n",
         {w + "line 5: IBLOCK is given again (first in line 4): line 5 is used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 130; }},
        // Of three lines the last one wins, and each repeat says so.
        {kCurrent + "[SkillCaps]\r\niBlock = 120\r\nIBLOCK = 130\r\niblock = 140\r\n",
         {w + "line 5: IBLOCK is given again (first in line 4): line 6 is used",
          w + "line 6: iblock is given again (first in line 4): line 6 is used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 140; }},
        // A level key given again loses its level to another name of that level: none of its
        // lines is used.
        {kCurrent + "[HealthAtLevelUp]\r\n5 = 11\r\n5 = 22\r\n05 = 33\r\n",
         {w + "line 5: 5 is given again (first in line 4): none of its lines is used",
          w + "lines 5, 6: [HealthAtLevelUp] keys 5, 05 all give level 5: only 05 is used"},
         [](const SettingsRecord& s) { return GetValueAtLevel(s.HealthAtLevelUp, 5) == 33u; }},
        // SimpleIni passes over the rest of a header's line; a comment there is what it seems.
        {kCurrent + "[SkillCaps] iBlock = 150\r\n[SkillFormulaCaps] ; caps of the formulas\r\niBlock = 120\r\n",
         {w + "line 3: \"iBlock = 150\" after [SkillCaps] on the same line is not used; put it on a line of its own"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 100 && s.SkillFormulaCaps[3] == 120; }},
        // A key that is not used on any of its lines is not said to be used on the last one.
        {"iSneak = 5\r\niSneak = 6\r\n" + kCurrent + "[SkillCaps]\r\niArchery = 1\r\niArchery = 2\r\n[Foo]\r\n"
                                                     "x = 1\r\nx = 2\r\n[HealthAtLevelUp\r\n1 = 20\r\n1 = 30\r\n",
         {w + "line 1: iSneak stands before any section and is not used",
          w + "line 2: iSneak is given again (first in line 1): none of its lines is used",
          w + "line 6: unknown key iArchery in [SkillCaps] (did you mean iMarksman?); it is not used",
          w + "line 7: iArchery is given again (first in line 6): none of its lines is used",
          w + "line 8: unknown section [Foo]; its keys are not used",
          w + "line 10: x is given again (first in line 9): none of its lines is used",
          w + "line 11: \"[HealthAtLevelUp\" lacks its closing ']': it and the keys below it, up to the next "
              "section, are not used",
          w + "line 13: 1 is given again (first in line 12): none of its lines is used"},
         [](const SettingsRecord& s) { return s.SkillCaps[9] == 100 && GetValueAtLevel(s.HealthAtLevelUp, 1) == 10u; }},
        {kCurrent + "[LegendarySkill]\r\nbHideLegendaryButton = maybe\r\n",
         {w + "line 4: [LegendarySkill] bHideLegendaryButton = \"maybe\" is neither true nor false: true (the default) is used"},
         nullptr},
        {"iSneak = 5\r\n" + kCurrent + "hello\r\n[SkillCaps\r\n",
         {w + "line 1: iSneak stands before any section and is not used",
          w + "line 4: \"hello\" is not a setting (key = value) and is ignored",
          w + "line 5: \"[SkillCaps\" lacks its closing ']': it and the keys below it, up to the next section, "
              "are not used"},
         nullptr},
        // The keys under a header without its ']' are filed under no section the plugin reads, not
        // under the section before it.
        {kCurrent + "[PerksAtLevelUp]\r\n1 = 2\r\n[HealthAtLevelUp\r\n1 = 20\r\n10 = 30\r\n[SkillCaps]\r\niBlock = 120\r\n",
         {w + "line 5: \"[HealthAtLevelUp\" lacks its closing ']': it and the keys below it, up to the next "
              "section, are not used"},
         [](const SettingsRecord& s) {
             return GetValueAtLevel(s.PerksAtLevelUp, 1) == 2.0f && GetValueAtLevel(s.PerksAtLevelUp, 10) == 2.0f &&
                    GetValueAtLevel(s.HealthAtLevelUp, 10) == 10u && s.SkillCaps[3] == 120;
         }},
        // After a '[' that ends its line, SimpleIni reads the header's name on the next line that
        // isn't blank, whatever that line holds: here the header of [SkillCaps], which is lost.
        {kCurrent + "[\r\n\r\n[SkillCaps]\r\niBlock = 120\r\n[SkillFormulaCaps]\r\niBlock = 130\r\n",
         {w + "line 3: \"[\" lacks its closing ']': it and the keys below it, up to the next section, are not used",
          w + "line 5: unknown section [[SkillCaps] (did you mean SkillCaps?); its keys are not used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 100 && s.SkillFormulaCaps[3] == 130; }},
        // When that line closes the header with a known name, the header is that section's: its
        // keys are used, and nothing says otherwise.
        {kCurrent + "[\r\nSkillCaps]\r\niBlock = 120\r\n", {}, [](const SettingsRecord& s) { return s.SkillCaps[3] == 120; }},
        {kCurrent + "[SkillCaps]\r\niBlock = 5\r\n" + std::string(1, '\0') + "iSneak = 3\r\n",
         {w + "holds a NUL byte in line 5: reading stopped there, the rest of the file is not used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 5 && s.SkillCaps[9] == 100; }},
        // Lines that end in a lone carriage return are lines all the same.
        {kCurrent + "[SkillCaps]\riBlock = 5\r" + std::string(1, '\0') + "iSneak = 3\r",
         {w + "holds a NUL byte in line 5: reading stopped there, the rest of the file is not used"},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 5 && s.SkillCaps[9] == 100; }},
        // A UTF-8 mark, as Notepad writes it, is no part of the first line.
        {"\xEF\xBB\xBF" + kCurrent + "[SkillCaps]\r\niBlock = 5\r\n", {},
         [](const SettingsRecord& s) { return s.SkillCaps[3] == 5; }},
        // TalvaneAE.dll has no legendary rules; a setting at its default says nothing.
        {kCurrent + "[LegendarySkill]\r\niSkillLevelEnableLegendary = 50\r\nbHideLegendaryButton = true\r\n",
#if TALVANE_AE
         {w + "line 4: [LegendarySkill] iSkillLevelEnableLegendary = 50 has no effect on game runtime 1.6: "
              "TalvaneAE.dll leaves legendary skills as the game has them"},
#else
         {},
#endif
         [](const SettingsRecord& s) { return s.iSkillLevelEnableLegendary == 50; }},
        // The players' names of skills, in the plugin's log as in talvane-check.
        {kCurrent + "[SkillCaps]\r\niArchery = 150\r\n[SkillExpGainMults\\CharacterLevel\\Speech]\r\n",
         {w + "line 4: unknown key iArchery in [SkillCaps] (did you mean iMarksman?); it is not used",
          w + "line 5: unknown section [SkillExpGainMults\\CharacterLevel\\Speech] (did you mean "
              "SkillExpGainMults\\CharacterLevel\\SpeechCraft?); its keys are not used"},
         nullptr},
        // A level section's keys are levels of the player's choosing, not unknown names.
        {kCurrent + "[HealthAtLevelUp]\r\n1 = 10\r\n20 = 15\r\n-1 = 7\r\n", {}, nullptr},
        {kCurrent + "[HealthAtLevelUp]\r\n-2147483648 = 7\r\n2147483647 = 8\r\n", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SettingsRecord s;
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        ASSERT_TRUE(LoadText(s, c.text));
        EXPECT_EQ(Warnings(LogLines()), c.expected);
        if (c.inEffect) {
            EXPECT_TRUE(c.inEffect(s));
        }
    }
}

TEST_F(ConfigTest, CleanFilesLogNothingNew) {
    for (const std::string& text : {kCurrent, DefaultFile()}) {
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, text));
        EXPECT_EQ(Warnings(LogLines()), Lines{});
        EXPECT_EQ(ReadFile(IniPath()), text) << "a current file is not rewritten";
    }
}

// A UTF-16 string of ASCII text, as Notepad saves "Unicode" (little-endian) or "Unicode big endian".
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

TEST_F(ConfigTest, Utf16FileIsReadConverted) {
    for (bool bigEndian : {false, true}) {
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        const std::string text = Utf16(kCurrent + "[SkillCaps]\r\niSmithing = 150\r\n", bigEndian);
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, text));
        EXPECT_EQ(s.SkillCaps[4], 150u);
        EXPECT_EQ(Warnings(LogLines()), (Lines{"Warning: Talvane.ini is saved as UTF-16 (\"Unicode\"); it was read as "
                                               "converted to UTF-8, but save it as ANSI or UTF-8"}));
        EXPECT_EQ(ReadFile(IniPath()), text) << "a current file is not rewritten";
    }

    // Without its mark the text can't be told apart from bytes: it is said, and read as empty.
    std::remove(LogPath().c_str());
    IDebugLog::Open(LogPath().c_str());
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, Utf16(kCurrent, false).substr(2)));
    EXPECT_EQ(Warnings(LogLines()), (Lines{"Warning: Talvane.ini looks like UTF-16 text without a byte-order mark, "
                                           "which can't be read: save it as ANSI or UTF-8"}));
    EXPECT_EQ(s.Version, 4) << "rewritten from the defaults";
}

TEST_F(ConfigTest, CustomFileOverridesKeyByKey) {
    WriteFile(Path("Talvane_custom.ini"),
              "[General]\r\nVersion = 1\r\n"  // not looked at: no rewrite, no warning
              "[SkillCaps]\r\niSmithing = 200\r\n"
              "[HealthAtLevelUp]\r\n10 = 30\r\n1 = 12\r\n"
              "[SkillExpGainMults]\r\nfSneak = nan\r\nfSnaek = 2\r\n");
    const std::string main = "[General]\r\nVersion = 3\r\n[SkillCaps]\r\niSmithing = 150\r\niBlock = 120\r\n"
                             "[HealthAtLevelUp]\r\n1 = 20\r\n5 = 25\r\n10 = 15\r\n";
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, main));
    EXPECT_EQ(s.SkillCaps[4], 200u);
    EXPECT_EQ(s.SkillCaps[3], 120u) << "keys the custom file lacks stay as Talvane.ini has them";
    EXPECT_EQ(s.SkillCaps[0], 100u);
    EXPECT_EQ((std::map<uint32_t, uint32_t>(s.HealthAtLevelUp.Entries().begin(), s.HealthAtLevelUp.Entries().end())),
              (std::map<uint32_t, uint32_t>{{1, 12}, {5, 25}, {10, 30}}));
    EXPECT_EQ(s.SkillExpGainMults[9], 1.0f);

    const Lines log = LogLines();
    const std::string custom = Path("Talvane_custom.ini");
    EXPECT_NE(std::find(log.begin(), log.end(), "Custom settings read from " + custom), log.end());
    EXPECT_EQ(Warnings(log),
              (Lines{"Warning: Talvane_custom.ini line 10: unknown key fSnaek in [SkillExpGainMults] (did you mean "
                     "fSneak?); it is not used",
                     "Warning: Talvane_custom.ini line 9: [SkillExpGainMults] fSneak = nan is not a finite number: 1 (the "
                     "default) is used"}));

    // Talvane.ini was rewritten from its own values, never from the custom ones; the custom file
    // is not touched.
    const std::string written = ReadFile(IniPath());
    EXPECT_NE(written.find("iSmithing = 150\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\n1 = 20\r\n5 = 25\r\n10 = 15\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(custom).substr(0, 24), "[General]\r\nVersion = 1\r\n");
    EXPECT_FALSE(config_test::Exists(custom + ".bak"));
}

// A file full of mistakes (or of garbage) must not flood the log: at most 100 warnings per file,
// then one line with the number left out. talvane-check, reading the same report, has them all.
TEST_F(ConfigTest, WarningsAreBoundedPerFile) {
    auto badLines = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "garbage " + std::to_string(i) + "\r\n";
        return text;
    };
    const struct {
        int mainBad, customBad;
        Lines summaries;
    } cases[] = {
        {100, 0, {}},
        {101, 0, {"1 more warning about Talvane.ini is not logged; talvane-check lists them all"}},
        {1000, 0, {"900 more warnings about Talvane.ini are not logged; talvane-check lists them all"}},
        {150, 120,
         {"50 more warnings about Talvane.ini are not logged; talvane-check lists them all",
          "20 more warnings about Talvane_custom.ini are not logged; talvane-check lists them all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mainBad << " + " << c.customBad);
        std::remove(LogPath().c_str());
        std::remove(Path("Talvane_custom.ini").c_str());
        IDebugLog::Open(LogPath().c_str());
        if (c.customBad) WriteFile(Path("Talvane_custom.ini"), badLines(c.customBad));
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, kCurrent + badLines(c.mainBad)));

        const Lines log = LogLines();
        const Lines warnings = Warnings(log);
        const int mainLogged = std::min(c.mainBad, 100), customLogged = std::min(c.customBad, 100);
        ASSERT_EQ(warnings.size(), static_cast<size_t>(mainLogged + customLogged));
        auto notASetting = [](int line, int garbage) {
            return "Warning: Talvane.ini line " + std::to_string(line) + ": \"garbage " + std::to_string(garbage) +
                   "\" is not a setting (key = value) and is ignored";
        };
        EXPECT_EQ(warnings.front(), notASetting(3, 0));
        EXPECT_EQ(warnings[mainLogged - 1], notASetting(mainLogged + 2, mainLogged - 1)) << "the first 100, in order";
        Lines summaries;
        for (const auto& line : log) {
            if (line.find(" more warning") != std::string::npos) summaries.push_back(line);
        }
        EXPECT_EQ(summaries, c.summaries);
        // Each file's summary follows its own warnings.
        if (c.customBad) {
            const auto summary = std::find(log.begin(), log.end(), c.summaries.front());
            ASSERT_NE(summary, log.end());
            EXPECT_EQ(summary[-1].rfind("Warning: Talvane.ini ", 0), 0u);
            EXPECT_EQ(summary[1].rfind("Warning: Talvane_custom.ini ", 0), 0u);
        }

        // The report itself keeps every warning, for talvane-check.
        SettingsRecord again;
        CSimpleIniA doc(false, false, false);
        ConfigReport report;
        ReadConfigFile(again, doc, IniPath(), report, false);
        ApplyCustomConfig(again, CustomConfigPath(IniPath()), report);
        EXPECT_EQ(report.warnings.size(), static_cast<size_t>(c.mainBad + c.customBad));
    }
}

// A Talvane_custom.ini that holds no readable text is not said to have been read.
TEST_F(ConfigTest, CustomFileThatIsNoTextSaysSo) {
    const std::string custom = Path("Talvane_custom.ini");
    const struct {
        std::string bytes;
        Lines warnings;
    } cases[] = {
        {Utf16("[SkillCaps]\r\niSmithing = 200\r\n", false).substr(2),
         {"Warning: Talvane_custom.ini looks like UTF-16 text without a byte-order mark, which can't be read: save it "
          "as ANSI or UTF-8"}},
        {std::string(1, '\0') + "[SkillCaps]\r\niSmithing = 200\r\n",
         {"Warning: Talvane_custom.ini holds a NUL byte in line 1: reading stopped there, the rest of the file is not "
          "used"}},
    };
    for (const auto& c : cases) {
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        WriteFile(custom, c.bytes);
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, kCurrent));
        const Lines log = LogLines();
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "Custom settings in " + custom + " can't be read as text: none of them is used"),
                  log.end());
        for (const auto& line : log) EXPECT_EQ(line.rfind("Custom settings read from", 0), std::string::npos) << line;
        EXPECT_EQ(Warnings(log), c.warnings);
        EXPECT_EQ(s.SkillCaps[4], 100u);
    }
}

}  // namespace
