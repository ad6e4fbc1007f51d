// talvane-check's progression page: its numbers are what the rules give in the game (checked
// against the hooks, run in the stand-in game), what it takes from the files is escaped, and its
// number formatting is fixed to the digit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/Config.h"
#include "fake_game.h"
#include "tools/ProgressionPage.h"

namespace {

// The tuned fixture with its Talvane_custom.ini, read as talvane-check reads it.
SettingsRecord LoadTuned(PageSources& sources) {
    SettingsRecord s;
    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    const std::string path = std::string(TALVANE_TEST_DATA) + "/tuned/Talvane.ini";
    ReadConfigFile(s, doc, path, report, false);
    EXPECT_EQ(report.file, FileRead::Read);
    ApplyCustomConfig(s, CustomConfigPath(path), report);
    EXPECT_TRUE(report.customRead);
    sources = PageSources{"1.1.0", "Talvane.ini", "Talvane_custom.ini", "read, its keys override", report.warnings};
    return s;
}

// A table of the page: the header's column names and the rows by their level (or skill).
struct PageTable {
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;

    // The value of a column at a level: the last row at or below it (step tables list changes only).
    double At(const std::string& column, uint32_t level) const {
        size_t col = 0;
        while (col < columns.size() && columns[col] != column) ++col;
        EXPECT_LT(col, columns.size()) << "no column " << column;
        const std::vector<std::string>* best = nullptr;
        for (const auto& r : rows)
            if (std::strtoul(r.first.c_str(), nullptr, 10) <= level) best = &r.second;
        EXPECT_NE(best, nullptr) << column << " at " << level;
        return best && col < best->size() ? std::strtod((*best)[col].c_str(), nullptr) : -1.0;
    }
    std::string Cell(const std::string& row, size_t col) const {
        for (const auto& r : rows)
            if (r.first == row) return col < r.second.size() ? r.second[col] : "";
        return "";
    }
};

std::vector<std::string> Cells(const std::string& text) {
    std::vector<std::string> cells;
    for (size_t p = 0; (p = text.find("<t", p)) != std::string::npos;) {
        if (text.compare(p, 3, "<th") != 0 && text.compare(p, 3, "<td") != 0) {
            ++p;
            continue;
        }
        const size_t open = text.find('>', p) + 1;
        const size_t close = text.find("</t", open);
        cells.push_back(text.substr(open, close - open));
        p = close;
    }
    return cells;
}

PageTable TableOf(const std::string& page, const std::string& chart) {
    PageTable t;
    const size_t start = page.find("<table data-chart=\"" + chart + "\">");
    EXPECT_NE(start, std::string::npos) << chart;
    if (start == std::string::npos) return t;
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    const size_t body = table.find("<tbody>");
    t.columns = Cells(table.substr(0, body));
    for (size_t p = body; (p = table.find("<tr data-x=\"", p)) != std::string::npos;) {
        const size_t q = table.find('"', p + 12);
        const size_t end = table.find("</tr>", q);
        t.rows.push_back({table.substr(p + 12, q - p - 12), Cells(table.substr(q, end - q))});
        p = end;
    }
    return t;
}

class ProgressionPageTest : public fake::RuleTest {
protected:
    void SetUp() override {
        RuleTest::SetUp();
        settings = LoadTuned(sources);
        Settings = settings;  // the hooks read the settings in effect
        page = ProgressionPage(settings, sources);
    }
    SettingsRecord settings;
    PageSources sources;
    std::string page;

    // Every level-up of the page, 2 to 100, against what the level-up hooks give in the game: the
    // perks earned and, with every level-up on one attribute, that attribute and the carry weight.
    // Returns the perks earned in all.
    int ExpectLevelUpsAsTheHooksGive() {
        const PageTable perks = TableOf(page, "perks");
        const PageTable attributes = TableOf(page, "attributes");
        const PageTable carry = TableOf(page, "carry-weight");
        EXPECT_EQ(perks.rows.size(), 100u);
        Settings = settings;
        game.AddInt("iAVDhmsLevelUp", 0);
        game.AddFloat("fLevelUpCarryWeightMod", 0.0f);
        alignas(8) unsigned char levelUp[0x20] = {};
        const char* attributeColumns[] = {"Health (all level-ups on health)", "Magicka (all level-ups on magicka)",
                                          "Stamina (all level-ups on stamina)"};
        const char* carryColumns[] = {"All health", "All magicka", "All stamina"};

        int perkTotal = 0;
        double attribute[3] = {100, 100, 100}, carryWeight[3] = {300, 300, 300};
        for (uint16_t level = 2; level <= 100; ++level) {
            game.characterLevel = level;
            game.PerkCount() = 0;
            ModifyPerkPool_Hook(1);
            perkTotal += game.PerkCount();
            EXPECT_EQ(perks.At("Talvane: perks earned", level), perkTotal) << "level " << level;
            for (int a = 0; a < 3; ++a) {
                *reinterpret_cast<int32_t*>(levelUp + GameLayout::kLevelUpAttribute) = 24 + a;
                ImproveAttributeWhenLevelUp_Hook(levelUp, 0);
                attribute[a] += game.levelUps.back().amountSetting;
                carryWeight[a] += game.levelUps.back().carryWeightSetting;
                EXPECT_EQ(attributes.At(attributeColumns[a], level), attribute[a])
                    << attributeColumns[a] << " " << level;
                EXPECT_EQ(carry.At(carryColumns[a], level), carryWeight[a]) << carryColumns[a] << " " << level;
            }
        }
        return perkTotal;
    }
};

TEST_F(ProgressionPageTest, PerksAndAttributesAreWhatTheLevelUpHooksGive) {
    const int perkTotal = ExpectLevelUpsAsTheHooksGive();
    // The fixture's fractional table ends at the whole part of its sum: 89.75.
    EXPECT_EQ(perkTotal, 89);
    EXPECT_EQ(TableOf(page, "perks").At("Fraction carried to the next level-up", 100), 0.75);
}

// Values below 0: the game's integer setting takes the attribute points away, its float setting
// reads the carry weight as the unsigned number it is stored as.
TEST_F(ProgressionPageTest, RewardsBelowZeroAreWhatTheLevelUpHooksGive) {
    settings.HealthAtLevelUp.Set(30, uint32_t(-5));
    settings.StaminaAtLevelUp.Set(60, uint32_t(-1));
    settings.CarryWeightAtMagickaLevelUp.Set(90, uint32_t(-2));
    page = ProgressionPage(settings, sources);
    ExpectLevelUpsAsTheHooksGive();
}

TEST_F(ProgressionPageTest, CapsAndFactorsAreWhatTheSkillHooksGive) {
    const PageTable caps = TableOf(page, "caps");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        EXPECT_EQ(caps.Cell(kSkillNames[i], 1), std::to_string(static_cast<uint32_t>(GetSkillCap_Hook(i + 6))))
            << kSkillNames[i];
        EXPECT_EQ(caps.Cell(kSkillNames[i], 2), std::to_string(settings.SkillFormulaCaps[i])) << kSkillNames[i];
    }
    EXPECT_EQ(caps.Cell("Smithing", 1), "160");  // Talvane_custom.ini's, over Talvane.ini's 150

    // Smithing's grants as the game receives them, for an amount of 1, at skill and character levels.
    const PageTable combined = TableOf(page, "skill-Smithing-combined");
    for (uint16_t characterLevel : {1, 50, 100}) {
        for (float skillLevel : {0.0f, 15.0f, 49.0f, 49.9f, 50.0f, 99.0f, 100.0f, 160.0f}) {
            game.characterLevel = characterLevel;
            game.baseValues[10] = skillLevel;
            ImprovePlayerSkillPoints_Hook(nullptr, 10, 1.0f, 0, 0, 0, false);
            const double onPage =
                combined.At("At character level " + std::to_string(characterLevel), static_cast<uint32_t>(skillLevel));
            EXPECT_NEAR(onPage, game.grants.back().amount, 0.0005) << "CL " << characterLevel << " SL " << skillLevel;
        }
    }
    // And the text report's figures for the same skill: by skill level 1, 0.75, 0.5 at 25, 50, 100.
    const PageTable bySkill = TableOf(page, "skill-Smithing-by-skill-level");
    EXPECT_EQ(bySkill.At("Skill experience", 25), 1.0);
    EXPECT_EQ(bySkill.At("Skill experience", 50), 0.75);
    EXPECT_EQ(bySkill.At("Skill experience", 100), 0.5);
}

// Every skill's curves by skill level and by character level, against the hooks with the skill's
// other factors at 1: each point is then the one table the curve draws, as the hook reads it.
TEST_F(ProgressionPageTest, FactorCurvesAreWhatTheExperienceHooksGive) {
    game.levelExpFactor = 1.0f;  // Talvane: the game's amount is the level it is given
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        const std::string chart = std::string("skill-") + kSkillNames[i];
        const uint32_t id = i + 6;
        // The factors of the skill's grant of 1 and of its level-up's character experience.
        auto hooks = [&](uint32_t skillLevel, uint16_t characterLevel) {
            game.baseValues[id] = static_cast<float>(skillLevel);
            game.characterLevel = characterLevel;
            ImprovePlayerSkillPoints_Hook(nullptr, id, 1.0f, 0, 0, 0, false);
            return std::make_pair(game.grants.back().amount, ImproveLevelExpBySkillLevel_Hook(1.0f, id));
        };
        // Each curve with the skill's flat factors and its tables by the other level at 1; the
        // skill-level curves reach the fixture's highest cap, Enchanting's 200.
        const struct {
            bool bySkillLevel;
            const char* chart;
            uint32_t from, to;
        } curves[] = {{true, "-by-skill-level", 0, 200}, {false, "-by-character-level", 1, 100}};
        for (const auto& c : curves) {
            Settings = settings;
            Settings.SkillExpGainMults.Set(i, 1.0f);
            Settings.LevelSkillExpMults.Set(i, 1.0f);
            fake::SetTable((c.bySkillLevel ? Settings.SkillExpGainMultsByCharacterLevel
                                           : Settings.SkillExpGainMultsByBaseSkillLevel)[i], {{1, 1.0f}});
            fake::SetTable((c.bySkillLevel ? Settings.LevelSkillExpMultsByCharacterLevel
                                           : Settings.LevelSkillExpMultsByBaseSkillLevel)[i], {{1, 1.0f}});
            const PageTable table = TableOf(page, chart + c.chart);
            for (uint32_t level = c.from; level <= c.to; ++level) {
                const auto factors = c.bySkillLevel ? hooks(level, 1) : hooks(1, static_cast<uint16_t>(level));
                EXPECT_NEAR(table.At("Skill experience", level), factors.first, 0.0005)
                    << chart << c.chart << " " << level;
                EXPECT_NEAR(table.At("Character experience from its level-ups", level), factors.second, 0.0005)
                    << chart << c.chart << " " << level;
            }
        }
    }
}

TEST_F(ProgressionPageTest, WhatTheFilesSayIsEscaped) {
    EXPECT_NE(page.find("&lt;b&gt;Tuner&lt;/b&gt; &amp; &quot;Co&quot;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("unknown key iSmith&lt;ing&gt;"), std::string::npos);
    EXPECT_EQ(page.find("iSmith<ing>"), std::string::npos);

    sources.iniPath = "C:\\Mods\\<img src=x onerror=alert(1)>\\Talvane.ini";
    sources.customPath = "\"'&.ini";
    const std::string named = ProgressionPage(settings, sources);
    EXPECT_EQ(named.find("<img"), std::string::npos);
    EXPECT_NE(named.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(named.find("&quot;&#39;&amp;.ini"), std::string::npos);
}

TEST(ProgressionPage, CapsBeyondWhatIsDrawnStayInTheTables) {
    fake::ResetSettings();
    SettingsRecord s = Settings;
    s.SkillCaps.Set(0, 4294967295u);  // "iOneHanded = -1"
    const std::string page = ProgressionPage(s, PageSources{"1.1.0", "Talvane.ini", "Talvane_custom.ini", "none", {}});
    EXPECT_NE(page.find("Skill levels above 1000 are not drawn."), std::string::npos);
    EXPECT_NE(page.find("Bars of caps above 1000 are cut at 1000"), std::string::npos);
    EXPECT_EQ(TableOf(page, "caps").Cell("OneHanded", 1), "4294967295");
    const PageTable bySkill = TableOf(page, "skill-OneHanded-by-skill-level");
    ASSERT_FALSE(bySkill.rows.empty());
    EXPECT_EQ(bySkill.rows.back().first, "1000");
    EXPECT_LT(page.size(), 1000000u);
}

// With the settings at the game's own values, every line of the plugin lies on the game's.
TEST(ProgressionPage, AtTheGameValuesThePluginLinesAreTheGameLines) {
    fake::ResetSettings();
    const std::string page =
        ProgressionPage(Settings, PageSources{"1.1.0", "Talvane.ini", "Talvane_custom.ini", "none", {}});
    const struct {
        const char *chart, *series, *game;
    } lines[] = {
        {"perks", "Talvane: perks earned", "Game: 1 perk per level-up"},
        {"attributes", "Health (all level-ups on health)", "Game: +10 per level-up"},
        {"attributes", "Magicka (all level-ups on magicka)", "Game: +10 per level-up"},
        {"attributes", "Stamina (all level-ups on stamina)", "Game: +10 per level-up"},
        {"carry-weight", "All health", "Game: all health or all magicka (+0)"},
        {"carry-weight", "All magicka", "Game: all health or all magicka (+0)"},
        {"carry-weight", "All stamina", "Game: all stamina (+5 per level-up)"},
        {"skill-Enchanting-by-character-level", "Skill experience", "Game: 1"},
        {"skill-Enchanting-by-character-level", "Character experience from its level-ups", "Game: 1"},
    };
    for (const auto& l : lines) {
        const PageTable t = TableOf(page, l.chart);
        for (uint32_t level = 1; level <= 100; ++level)
            EXPECT_EQ(t.At(l.series, level), t.At(l.game, level)) << l.chart << " " << l.series << " " << level;
    }
}

// The skill charts reach the highest skill cap, whichever skill has it.
TEST(ProgressionPage, SkillLevelsDrawnToTheHighestCap) {
    for (uint32_t skill : {0u, 17u}) {
        fake::ResetSettings();
        SettingsRecord s = Settings;
        s.SkillCaps.Set(skill, 150);
        const std::string page =
            ProgressionPage(s, PageSources{"1.1.0", "Talvane.ini", "Talvane_custom.ini", "none", {}});
        const PageTable bySkill = TableOf(page, "skill-Smithing-by-skill-level");
        ASSERT_FALSE(bySkill.rows.empty());
        EXPECT_EQ(bySkill.rows.back().first, "150") << kSkillNames[skill];
    }
}

// The labels of a chart's value axis, bottom to top.
std::vector<std::string> ValueTicks(const std::string& page, const std::string& chart) {
    std::vector<std::string> ticks;
    const size_t start = page.find("<figure class=\"chart\" id=\"" + chart + "\"");
    EXPECT_NE(start, std::string::npos) << chart;
    if (start == std::string::npos) return ticks;
    const size_t end = page.find("</svg>", start);
    const std::string tick = "<text class=\"tick y\"";
    for (size_t p = page.find(tick, start); p < end; p = page.find(tick, p + 1)) {
        const size_t open = page.find('>', p) + 1;
        ticks.push_back(page.substr(open, page.find('<', open) - open));
    }
    return ticks;
}

// Each label of the value axis is the value at its grid line, however large the step: a tick at
// 0 reads 0, not the rounding that steps of 5e29 leave behind them.
TEST(ProgressionPage, ValueAxisLabelsAreTheValuesOfTheirLines) {
    const struct {
        const char* chart;
        void (*tune)(SettingsRecord&);
        std::vector<std::string> ticks;
    } cases[] = {
        {"skill-OneHanded-combined", [](SettingsRecord& s) { s.SkillExpGainMults.Set(0, -1e30f); },
         {"-1.500e30", "-1.000e30", "-5.000e29", "0", "5.000e29"}},
        {"attributes", [](SettingsRecord& s) { fake::SetTable(s.MagickaAtLevelUp, {{1, uint32_t(-2147483647 - 1)}}); },
         {"-250000000000", "-200000000000", "-150000000000", "-100000000000", "-50000000000", "0", "50000000000"}},
    };
    for (const auto& c : cases) {
        fake::ResetSettings();
        SettingsRecord s = Settings;
        c.tune(s);
        const std::string page =
            ProgressionPage(s, PageSources{"1.1.0", "Talvane.ini", "Talvane_custom.ini", "none", {}});
        EXPECT_EQ(ValueTicks(page, c.chart), c.ticks) << c.chart;
    }
}

TEST(ProgressionPage, NumbersHaveFixedDigits) {
    const struct {
        double value;
        int decimals;
        const char* fixed;
    } cases[] = {
        {0.0, 3, "0.000"},         {0.125, 2, "0.13"},       {-0.125, 2, "-0.13"},  // halves away from zero
        {-0.0004, 3, "0.000"},     {-1.5, 0, "-2"},          {2.5, 0, "3"},
        {0.05, 1, "0.1"},          {123456.789, 1, "123456.8"}, {4294967296.0, 0, "4294967296"},
        {0.3f, 6, "0.300000"},     {1e30, 2, "1.000e30"},    {-9.9999e25, 1, "-1.000e26"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.fixed) << c.value;
    EXPECT_EQ(FormatNumber(1.5, 6), "1.5");
    EXPECT_EQ(FormatNumber(2.0, 3), "2");
    EXPECT_EQ(FormatNumber(0.3f, 6), "0.3");
    EXPECT_EQ(FormatNumber(1e30, 2), "1.000e30");
    EXPECT_EQ(FormatNumber(std::nan(""), 2), "NaN");
}

}  // namespace
