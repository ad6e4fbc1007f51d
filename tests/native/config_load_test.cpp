// How Talvane.ini's values are read. Every fixture here carries Version 4, so nothing is rewritten
// and only the reading rules are at work.
#include <cmath>
#include <map>
#include <string>

#include "config_test_support.h"

namespace {

using config_test::ConfigTest;

// Every fixture here but the one in NamesAndTheFileDialect, which spells its header its own way,
// starts with this text. It ends in a line break, so a test can append a section straight after
// it. Loaded alone, it is the file that sets no value.
const std::string kCurrent = "[General]\r\nVersion = 4\r\n";

// Copies the entries into a std::map so that EXPECT_EQ compares whole tables: a missing level, an
// extra level and a wrong value all fail. The map holds a level once, so a level stored twice in
// the table would not show here.
template <typename T>
std::map<uint32_t, T> EntriesOf(const LevelTable<T>& table) {
    return std::map<uint32_t, T>(table.Entries().begin(), table.Entries().end());
}

using FloatLevels = std::map<uint32_t, float>;
using IntLevels = std::map<uint32_t, uint32_t>;

// Each text is given to iBlock, whose default is 100, so an expected 100 means the text was
// refused; no row uses 100 as a value of its own. Numbers are read as signed 32-bit and kept
// unsigned: -1 becomes 4294967295, while 2147483648 stops at 2147483647 although the field could
// hold it. Characters left after the number refuse the whole text, unlike for floats.
TEST_F(ConfigTest, IntegerValues) {
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"125", 125},
        {"0x7D", 125},
        {"0X7d", 125},
        {"+7", 7},
        {"  42  ", 42},  // blanks around a value are not part of it
        {"-1", 4294967295u},
        {"0", 0},
        {"12abc", 100},
        {"", 100},
        {"1.5", 100},
        {"1 2", 100},
        {"-", 100},
        {"0x", 100},
        {"0xG", 100},
        {"0x-5", 100},  // after "0x" only hexadecimal digits
        {"-0x5", 100},
        {"2147483647", 2147483647u},
        {"2147483648", 2147483647u},  // beyond the signed 32-bit range: the nearest limit
        {"99999999999999999999", 2147483647u},
        {"-2147483648", 0x80000000u},
        {"-2147483649", 0x80000000u},
        {"0xFFFFFFFF", 2147483647u},
        {"0x7FFFFFFF", 2147483647u},
        // 63 characters still read, 64 are too long.
        {"000000000000000000000000000000000000000000000000000000000000001", 1},
        {"0000000000000000000000000000000000000000000000000000000000000001", 100},
    };
    for (const auto& c : cases) {
        // A new record for each row, so a refused text can't pass or fail on what the row before
        // it left.
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, kCurrent + "[SkillCaps]\r\niBlock = " + c.text + "\r\n"));
        // Index 3 is iBlock, index 2 the skill before it.
        EXPECT_EQ(s.SkillCaps[3], c.expected) << "iBlock = '" << c.text << "'";
        EXPECT_EQ(s.SkillCaps[2], 100u) << "neighbours keep their default";
    }
}

// Three outcomes are kept apart: an absent key gives the default 1.0, a present text without a
// leading number gives 0.0, and a text that reads as infinity or NaN gives the default again. So
// "abc" and "nan" end differently, though neither is a usable number.
TEST_F(ConfigTest, FloatValues) {
    const struct {
        const char* line;  // nullptr: the key is absent
        float expected;
    } cases[] = {
        {nullptr, 1.0f},
        {"fAlchemy = 2.5", 2.5f},
        {"fAlchemy = -0.5", -0.5f},
        {"fAlchemy = 1.5abc", 1.5f},  // the leading number
        {"fAlchemy = 1e2x", 100.0f},
        {"fAlchemy = .25", 0.25f},
        {"fAlchemy = 0x10", 16.0f},
        {"fAlchemy = abc", 0.0f},
        {"fAlchemy =", 0.0f},  // the default text is only for an absent key
        // Not a finite number: refused, the key's default is used.
        {"fAlchemy = inf", 1.0f},
        {"fAlchemy = -Infinity", 1.0f},
        {"fAlchemy = 1e400", 1.0f},
        {"fAlchemy = 1e39", 1.0f},  // finite as a double, infinite as a float
        {"fAlchemy = nan", 1.0f},
        {"fAlchemy = -nan(1)", 1.0f},
        {"fAlchemy = 0.1", 0.1f},  // the nearest float of the double
    };
    for (const auto& c : cases) {
        SettingsRecord s;
        std::string text = kCurrent + "[SkillExpGainMults]\r\n";
        // With no line the section is still there but empty, so that row tests an absent key, not
        // an absent section.
        if (c.line) text += std::string(c.line) + "\r\n";
        ASSERT_TRUE(LoadText(s, text));
        // The comparison is exact, which the 0.1 row relies on. NaN equals nothing, itself
        // included, so a NaN that got through would fail here.
        EXPECT_EQ(s.SkillExpGainMults[10], c.expected) << (c.line ? c.line : "(absent)");
        EXPECT_EQ(s.SkillExpGainMults[9], 1.0f);
    }

    // Not finite in a level table either: the per-key default 1.0.
    SettingsRecord s;
    // The refused value does not drop its level: 20 stays in the table with 1.0, next to the level
    // 1 that loading adds.
    ASSERT_TRUE(LoadText(s, kCurrent + "[LevelSkillExpMults\\BaseSkillLevel\\Alchemy]\r\n20 = nan\r\n"
                                       "[PerksAtLevelUp]\r\n1 = inf\r\n"));
    EXPECT_EQ(EntriesOf(s.LevelSkillExpMultsByBaseSkillLevel[10]), (FloatLevels{{1, 1.0f}, {20, 1.0f}}));
    EXPECT_EQ(EntriesOf(s.PerksAtLevelUp), (FloatLevels{{1, 1.0f}}));
}

// The same text goes to two keys with opposite defaults. A text that is understood gives both the
// same value; one that is not leaves each at its default, which shows as the pair true, false. A
// single key could not tell "maybe" from a text that means its default. A lone "o" decides
// nothing: it takes the second letter, "n" or "f".
TEST_F(ConfigTest, BoolValues) {
    const struct {
        const char* text;
        bool whenDefaultTrue;   // bHideLegendaryButton, default true
        bool whenDefaultFalse;  // bLegendaryKeepSkillLevel, default false
    } cases[] = {
        {"true", true, true},   {"T", true, true},      {"yes", true, true},   {"Y", true, true},
        {"1", true, true},      {"10", true, true},     {"on", true, true},    {"ON", true, true},
        {"false", false, false}, {"F", false, false},   {"no", false, false},  {"N", false, false},
        {"0", false, false},    {"off", false, false},  {"of", false, false},  {"OF", false, false},
        {"maybe", true, false}, {"", true, false},      {"o", true, false},    {"ox", true, false},
        {"2", true, false},
    };
    for (const auto& c : cases) {
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, kCurrent + "[LegendarySkill]\r\nbHideLegendaryButton = " + c.text +
                                    "\r\nbLegendaryKeepSkillLevel = " + c.text + "\r\n"));
        EXPECT_EQ(s.bHideLegendaryButton, c.whenDefaultTrue) << "'" << c.text << "'";
        EXPECT_EQ(s.bLegendaryKeepSkillLevel, c.whenDefaultFalse) << "'" << c.text << "'";
    }
}

TEST_F(ConfigTest, EmptyCurrentFileGivesEveryDefault) {
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, kCurrent));
    EXPECT_EQ(s.Version, 4);
    EXPECT_EQ(s.Author, "Orvik");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        EXPECT_EQ(s.SkillCaps[i], 100u);
        EXPECT_EQ(s.SkillFormulaCaps[i], 100u);
        EXPECT_EQ(s.SkillExpGainMults[i], 1.0f);
        EXPECT_EQ(s.LevelSkillExpMults[i], 1.0f);
        // Pointers, so the loop reads the record's own four arrays instead of copying them.
        for (const auto* family : {&s.SkillExpGainMultsByBaseSkillLevel, &s.SkillExpGainMultsByCharacterLevel,
                                   &s.LevelSkillExpMultsByBaseSkillLevel, &s.LevelSkillExpMultsByCharacterLevel}) {
            EXPECT_EQ(EntriesOf((*family)[i]), (FloatLevels{{1, 1.0f}})) << "skill " << i;
        }
    }
    EXPECT_EQ(EntriesOf(s.PerksAtLevelUp), (FloatLevels{{1, 1.0f}}));
    EXPECT_EQ(EntriesOf(s.HealthAtLevelUp), (IntLevels{{1, 10}}));
    EXPECT_EQ(EntriesOf(s.MagickaAtLevelUp), (IntLevels{{1, 10}}));
    EXPECT_EQ(EntriesOf(s.StaminaAtLevelUp), (IntLevels{{1, 10}}));
    // The level 1 that loading adds is 0 for health and magicka but 5 for stamina. It is separate
    // from the value a bad entry falls back to, which LevelSections shows to be 5 for magicka.
    EXPECT_EQ(EntriesOf(s.CarryWeightAtHealthLevelUp), (IntLevels{{1, 0}}));
    EXPECT_EQ(EntriesOf(s.CarryWeightAtMagickaLevelUp), (IntLevels{{1, 0}}));
    EXPECT_EQ(EntriesOf(s.CarryWeightAtStaminaLevelUp), (IntLevels{{1, 5}}));
    EXPECT_FALSE(s.bLegendaryKeepSkillLevel);
    EXPECT_TRUE(s.bHideLegendaryButton);
    EXPECT_EQ(s.iSkillLevelEnableLegendary, 100u);
    EXPECT_EQ(s.iSkillLevelAfterLegendary, 0u);
}

// The header is written out here instead of using kCurrent because the case of its names is under
// test too.
TEST_F(ConfigTest, NamesAndTheFileDialect) {
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, "[general]\r\nVERSION = 4\r\nAuthor = Someone Else\r\n"
                            "; a comment line\r\n"
                            "[skillcaps]\r\nISMITHING = 150\r\niBlock = 1\r\niBlock = 2\r\n"
                            "# another comment\r\n"
                            "[SkillCaps]\r\niSneak = 30\r\n"
                            "[LegendarySkill]\r\niSkillLevelEnableLegendary = 0x32\r\niSkillLevelAfterLegendary = 15\r\n"));
    EXPECT_EQ(s.Author, "Someone Else");
    EXPECT_EQ(s.SkillCaps[4], 150u);  // names without regard to case
    EXPECT_EQ(s.SkillCaps[3], 2u);    // a repeated key keeps its last line
    EXPECT_EQ(s.SkillCaps[9], 30u);   // a repeated section is one section
    EXPECT_EQ(s.iSkillLevelEnableLegendary, 50u);
    EXPECT_EQ(s.iSkillLevelAfterLegendary, 15u);
}

// Level names are read more loosely than integer values: "12abc" is level 12 here, though as a
// value it would be refused. Names beyond the signed 32-bit range stop at its limits, and negative
// ones wrap to high unsigned levels. When two names give one level, the first in name order wins,
// not the last line: "05" beats "5", so level 5 is 4.0.
TEST_F(ConfigTest, LevelSections) {
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, kCurrent +
                                "[HealthAtLevelUp]\r\n1 = 20\r\n10 = lots\r\n"
                                "[StaminaAtLevelUp]\r\n1 = 3\r\n"
                                "[CarryWeightAtHealthLevelUp]\r\n5 = 2\r\n"
                                "[CarryWeightAtMagickaLevelUp]\r\n3 = heavy\r\n"
                                "[PerksAtLevelUp]\r\n"
                                "10 = 2.0\r\n"
                                "5 = 3\r\n05 = 4\r\n"  // one level twice: 05 comes first by name
                                "abc = 7\r\n0 = 8\r\n"  // no digits is level 0; "0" sorts before "abc"
                                "-1 = 9\r\n"
                                "12abc = 0.5\r\n"
                                "99999999999 = 6\r\n-99999999999 = 6.5\r\n"
                                "7 = x\r\n"));
    EXPECT_EQ(EntriesOf(s.HealthAtLevelUp), (IntLevels{{1, 20}, {10, 10}}));
    EXPECT_EQ(EntriesOf(s.StaminaAtLevelUp), (IntLevels{{1, 3}}));  // the file's level 1 stays
    EXPECT_EQ(EntriesOf(s.CarryWeightAtHealthLevelUp), (IntLevels{{1, 0}, {5, 2}}));
    // Both fallbacks in one table: "heavy" becomes the per-key default 5, while the missing level
    // 1 is added as 0.
    EXPECT_EQ(EntriesOf(s.CarryWeightAtMagickaLevelUp), (IntLevels{{1, 0}, {3, 5}}));
    EXPECT_EQ(EntriesOf(s.MagickaAtLevelUp), (IntLevels{{1, 10}}));
    EXPECT_EQ(EntriesOf(s.CarryWeightAtStaminaLevelUp), (IntLevels{{1, 5}}));
    // The file names no level 1 here, so 1.0 is added. Level 7 is 0.0 because "x" has no leading
    // number. -99999999999 stops at -2147483648, which is kept as 2147483648, and -1 is the
    // highest level of all.
    EXPECT_EQ(EntriesOf(s.PerksAtLevelUp), (FloatLevels{{0, 8.0f},
                                                        {1, 1.0f},
                                                        {5, 4.0f},
                                                        {7, 0.0f},
                                                        {10, 2.0f},
                                                        {12, 0.5f},
                                                        {2147483647u, 6.0f},
                                                        {2147483648u, 6.5f},
                                                        {4294967295u, 9.0f}}));
    // A level without an entry takes the value of the nearest entry below it, with nothing blended
    // in from the one above. 4294967294 lies between 2147483648 and 4294967295, so it gets 6.5 and
    // not 9.0; compared as signed numbers, the levels would be in another order.
    EXPECT_EQ(GetValueAtLevel(s.PerksAtLevelUp, 4294967294u), 6.5f);
}

// Each section has a level and value of its own, so one read into another family shows. Sneak is
// set in two families, by character level and by base skill level, to catch those two being
// swapped; skills 0 and 17 are the ends of the index range.
TEST_F(ConfigTest, PerSkillLevelSectionsReachTheirOwnTable) {
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, kCurrent +
                                "[SkillExpGainMults\\CharacterLevel\\Sneak]\r\n20 = 2\r\n"
                                "[SkillExpGainMults\\BaseSkillLevel\\Sneak]\r\n30 = 3\r\n"
                                "[LevelSkillExpMults\\CharacterLevel\\Enchanting]\r\n1 = 0.5\r\n40 = 4\r\n"
                                "[LevelSkillExpMults\\BaseSkillLevel\\OneHanded]\r\n50 = 5\r\n"));
    // What a skill without a section holds: just the level 1 that loading adds.
    const FloatLevels plain{{1, 1.0f}};
    const struct {
        const std::array<LevelTable<float>, kSkillCount>& family;
        uint32_t skill;
        FloatLevels expected;
    } cases[] = {
        {s.SkillExpGainMultsByCharacterLevel, 9, {{1, 1.0f}, {20, 2.0f}}},
        {s.SkillExpGainMultsByBaseSkillLevel, 9, {{1, 1.0f}, {30, 3.0f}}},
        {s.LevelSkillExpMultsByCharacterLevel, 17, {{1, 0.5f}, {40, 4.0f}}},
        {s.LevelSkillExpMultsByBaseSkillLevel, 0, {{1, 1.0f}, {50, 5.0f}}},
    };
    for (const auto& c : cases) {
        // Checks all the skills of the family, not just the one that was set, so a section that
        // also reached a neighbour fails.
        for (uint32_t i = 0; i < kSkillCount; ++i) {
            EXPECT_EQ(EntriesOf(c.family[i]), i == c.skill ? c.expected : plain) << "skill " << i;
        }
    }
}

}  // namespace
