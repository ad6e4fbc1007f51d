// What the rules keep from one call to the next, when a reload puts new settings in use between
// two calls: the perk fraction carried over, the game settings the rules write, and (1.5.97) the
// game's own legendary reset value.
#include <gtest/gtest.h>

#include "fake_game.h"

namespace {

using fake::RuleTest;
using fake::SetTable;
using Perks = std::initializer_list<std::pair<uint32_t, float>>;

// A reload as the plugin makes one: a new record beside the one in use.
void Reload(void (*change)(SettingsRecord&)) {
    SettingsRecord next = SettingsInUse();
    change(next);
    PublishNewSettings(std::move(next));
}

// The perks one level-up at `level` grants with the table in use.
int PerksAt(fake::Game& game, uint16_t level) {
    game.characterLevel = level;
    game.PerkCount() = 0;
    ModifyPerkPool_Hook(1);
    return game.PerkCount();
}

// The fraction carried over is not kept anywhere: each level-up takes it from the table in use
// for the level reached. After a reload a level-up grants what the new table grants at that level,
// as if it had been in effect from level 1; perks granted before stay granted.
TEST_F(RuleTest, PerkFractionAcrossAReload) {
    const struct {
        Perks before;
        uint16_t playedTo;  // level-ups 2 .. playedTo with the old table
        Perks after;
        uint16_t level;  // the next level-up, with the new table
        int granted;
    } cases[] = {
        {{{1, 0.5f}}, 3, {{1, 0.3f}}, 4, 0},  // 0.3 * 2 carried over = 0.6, + 0.3: no perk
        {{{1, 0.5f}}, 4, {{1, 0.3f}}, 5, 1},  // 0.9 + 0.3
        {{{1, 0.5f}}, 4, {{1, 1.0f}}, 5, 1},  // nothing carried over by a whole table
        {{{1, 0.3f}}, 4, {{1, 0.5f}}, 5, 1},  // 0.5 * 3 = 1.5: fraction 0.5, + 0.5
        {{{1, 1.0f}}, 9, {{1, 1.0f}, {10, 2.5f}}, 10, 2},
        {{{1, 1.0f}}, 10, {{1, 1.0f}, {10, 2.5f}}, 11, 3},  // 0.5 from level 10, + 2.5
        {{{1, 0.5f}}, 5, {{1, 0.5f}}, 6, 0},  // the same table: as if nothing had happened
    };
    for (const auto& c : cases) {
        SetTable(Settings.PerksAtLevelUp, c.before);
        PublishSettings(Settings);
        for (uint16_t level = 2; level <= c.playedTo; ++level) PerksAt(game, level);

        static Perks after;
        after = c.after;
        Reload([](SettingsRecord& s) { SetTable(s.PerksAtLevelUp, after); });
        const int granted = PerksAt(game, c.level);
        EXPECT_EQ(granted, c.granted) << "level " << c.level;

        // The same as a game that had the new table from the start.
        SetTable(Settings.PerksAtLevelUp, c.after);
        PublishSettings(Settings);
        EXPECT_EQ(PerksAt(game, c.level), granted) << "level " << c.level;
    }
}

// The level-up settings are written right before each attribute step: a reload changes nothing in
// the game, the next level-up writes the new values.
TEST_F(RuleTest, LevelUpSettingsAcrossAReload) {
    GameSetting& amount = game.AddInt("iAVDhmsLevelUp", 99);
    GameSetting& carry = game.AddFloat("fLevelUpCarryWeightMod", 99.0f);
    alignas(8) unsigned char levelUp[0x20] = {};
    *reinterpret_cast<int32_t*>(levelUp + 0x18) = 26;  // stamina
    game.characterLevel = 12;

    ImproveAttributeWhenLevelUp_Hook(levelUp, 0);
    EXPECT_EQ(amount.value.i, 10);
    EXPECT_EQ(carry.value.f, 5.0f);
    Reload([](SettingsRecord& s) {
        SetTable(s.StaminaAtLevelUp, {{1, 20u}});
        SetTable(s.CarryWeightAtStaminaLevelUp, {{1, 7u}});
    });
    EXPECT_EQ(amount.value.i, 10) << "the game keeps what the last level-up wrote";
    ImproveAttributeWhenLevelUp_Hook(levelUp, 0);
    EXPECT_EQ(amount.value.i, 20);
    EXPECT_EQ(carry.value.f, 7.0f);
    ASSERT_EQ(game.levelUps.size(), 2u);
    EXPECT_EQ(game.levelUps[1].amountSetting, 20);
}

#if !TALVANE_AE
// The game's own reset value is taken at the first legendary reset and kept for the process: it is
// the game's, not a setting, so a reload leaves it. A reload that sets iSkillLevelAfterLegendary
// back to 0 gives the game's value again, not the level the rule wrote last.
TEST_F(RuleTest, LegendaryDefaultAcrossAReload) {
    const struct {
        bool keep;
        uint32_t after;
        float x;
        float reset;
    } steps[] = {
        {false, 30, 120.0f, 30.0f},  // the first reset: 15 captured, 30 written
        {false, 0, 100.0f, 15.0f},   // reloaded to 0: the captured 15, not the 30 in the setting
        {true, 0, 120.0f, 120.0f},   // reloaded to keep the level
        {false, 0, 100.0f, 15.0f},   // and back
        {false, 50, 40.0f, 40.0f},   // never higher than the skill is
    };
    CapturedFloat captured;
    GameSetting setting{nullptr, {}};
    setting.value.f = 15.0f;
    for (const auto& step : steps) {
        static bool keep;
        static uint32_t after;
        keep = step.keep;
        after = step.after;
        Reload([](SettingsRecord& s) { s.bLegendaryKeepSkillLevel = keep, s.iSkillLevelAfterLegendary = after; });
        EXPECT_EQ(ApplyLegendaryReset(captured, setting, step.x, 6), step.reset) << "after " << step.after;
        EXPECT_EQ(setting.value.f, step.reset);
        EXPECT_EQ(captured.Value(), 15.0f);
    }
}
#endif

}  // namespace
