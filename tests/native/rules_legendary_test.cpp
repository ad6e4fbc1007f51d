#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "fake_game.h"

#if !TALVANE_AE
namespace {

using fake::RuleTest;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(RuleTest, LegendaryAvailabilityAndButton) {
    const struct {
        uint32_t enable;
        bool hide;
        float base;
        bool allowed, shown;
    } cases[] = {
        {100, true, 100.0f, true, false},  // the defaults: allowed from 100, button never shown
        {100, true, 99.0f, false, false},
        {100, true, 250.0f, true, false},
        {50, true, 49.9f, false, false},
        {50, true, 50.0f, true, false},
        {100, false, 100.0f, true, true},
        {100, false, 99.0f, false, false},
        {0, false, 0.0f, true, true},
        {4294967295u, false, 4294967296.0f, true, true},  // unsigned conversion
        {100, false, kNaN, false, false},
    };
    for (const auto& c : cases) {
        Settings.iSkillLevelEnableLegendary = c.enable;
        Settings.bHideLegendaryButton = c.hide;
        game.baseValues[12] = c.base;
        EXPECT_EQ(CheckConditionForLegendarySkill_Hook(nullptr, 12), c.allowed) << "enable " << c.enable << " base " << c.base;
        EXPECT_EQ(HideLegendaryButton_Hook(12), c.shown) << "enable " << c.enable << " hide " << c.hide << " base " << c.base;
    }
    // The id goes to the game as it comes, in range or not.
    Settings.iSkillLevelEnableLegendary = 10;
    Settings.bHideLegendaryButton = false;
    game.baseValues[200] = 10.0f;
    EXPECT_TRUE(CheckConditionForLegendarySkill_Hook(&game, 200));
    EXPECT_TRUE(HideLegendaryButton_Hook(200));
    EXPECT_FALSE(CheckConditionForLegendarySkill_Hook(&game, 201));
}

TEST_F(RuleTest, LegendaryResetLevel) {
    const struct {
        bool keep;
        uint32_t after;
        float x;
        uint32_t id;
        float expected;
    } cases[] = {
        {false, 0, 100.0f, 6, 15.0f},   // the game's reset value
        {false, 0, 10.0f, 6, 10.0f},    // never higher than the skill is
        {true, 0, 120.0f, 6, 120.0f},   // keeps its level
        {true, 30, 120.0f, 6, 120.0f},  // and the after-level is ignored
        {false, 30, 120.0f, 6, 30.0f},
        {false, 30, 25.0f, 6, 25.0f},
        {false, 4294967295u, 5e9f, 6, 4294967296.0f},
        {false, 0, kNaN, 6, 15.0f},     // a NaN level gives d
        {false, 30, kNaN, 23, 30.0f},
        {true, 30, 120.0f, 24, 15.0f},  // not a skill: the game's own value, whatever the options
        {false, 30, 120.0f, 5, 15.0f},
    };
    for (const auto& c : cases) {
        Settings.bLegendaryKeepSkillLevel = c.keep;
        Settings.iSkillLevelAfterLegendary = c.after;
        CapturedFloat captured;
        GameSetting setting{nullptr, {}};
        setting.value.f = 15.0f;
        EXPECT_EQ(ApplyLegendaryReset(captured, setting, c.x, c.id), c.expected) << "x " << c.x << " id " << c.id;
        EXPECT_EQ(setting.value.f, c.expected);
        EXPECT_EQ(captured.Value(), 15.0f);
    }
}

TEST_F(RuleTest, LegendaryDefaultTakenAtTheFirstResetOnly) {
    CapturedFloat captured;
    GameSetting setting{nullptr, {}};
    setting.value.f = 15.0f;
    Settings.iSkillLevelAfterLegendary = 30;
    EXPECT_EQ(ApplyLegendaryReset(captured, setting, 120.0f, 6), 30.0f);
    // The setting now holds 30; the next reset with the game's value in effect still uses 15.
    Settings.iSkillLevelAfterLegendary = 0;
    EXPECT_EQ(ApplyLegendaryReset(captured, setting, 100.0f, 6), 15.0f);
    setting.value.f = 40.0f;  // someone else writes the setting: still not refreshed
    EXPECT_EQ(ApplyLegendaryReset(captured, setting, 100.0f, 7), 15.0f);
    EXPECT_EQ(ApplyLegendaryReset(captured, setting, 100.0f, 99), 15.0f);
}

// Two threads reach their first legendary reset together. The one that finds a skill lowers the
// setting to 10 as soon as it has the default; the other restores the default for an unknown id.
// Both must see the default 15, however the race goes.
TEST_F(RuleTest, LegendaryDefaultCapturedOnceUnderARace) {
    Settings.bLegendaryKeepSkillLevel = false;
    Settings.iSkillLevelAfterLegendary = 0;
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        CapturedFloat captured;
        GameSetting setting{nullptr, {}};
        setting.value.f = 15.0f;
        std::atomic<int> arrived{0};
        float lowered = 0.0f, restored = 0.0f;
        auto racer = [&](uint32_t id, float x, float& result) {
            arrived.fetch_add(1);
            while (arrived.load() < 2) {
            }
            result = ApplyLegendaryReset(captured, setting, x, id);
        };
        std::thread a(racer, 6u, 10.0f, std::ref(lowered));
        std::thread b(racer, 99u, 100.0f, std::ref(restored));
        a.join();
        b.join();
        ASSERT_EQ(lowered, 10.0f) << "round " << round;
        ASSERT_EQ(restored, 15.0f) << "round " << round;
        ASSERT_EQ(captured.Value(), 15.0f) << "round " << round;
    }
}

// The product's own capture lives once per process: everything about it is checked in this one
// test, starting from a process in which no legendary reset has happened yet.
TEST_F(RuleTest, LegendaryHookCapturesTheGameDefaultOnce) {
    if (DefaultLegendaryResetValue.IsCaptured()) GTEST_SKIP() << "the process already made a skill legendary";
    Settings.iSkillLevelAfterLegendary = 0;

    // Nothing to find: nothing is written and nothing captured.
    game.RemoveCollection();
    ExecuteLegendarySkill_Hook(100.0f, 6);
    game.collectionVariable = game.collection;
    ExecuteLegendarySkill_Hook(100.0f, 6);
    EXPECT_FALSE(DefaultLegendaryResetValue.IsCaptured());

    GameSetting& setting = game.AddFloat("fLegendarySkillResetValue", 15.0f);
    std::atomic<int> arrived{0};
    auto racer = [&](uint32_t id, float x) {
        arrived.fetch_add(1);
        while (arrived.load() < 2) {
        }
        ExecuteLegendarySkill_Hook(x, id);
    };
    std::thread a(racer, 6u, 10.0f);
    std::thread b(racer, 99u, 100.0f);
    a.join();
    b.join();
    ASSERT_TRUE(DefaultLegendaryResetValue.IsCaptured());
    EXPECT_EQ(DefaultLegendaryResetValue.Value(), 15.0f);
    // The last writer decides the setting: 10 from the skill, or the default back.
    EXPECT_TRUE(setting.value.f == 10.0f || setting.value.f == 15.0f) << setting.value.f;

    setting.value.f = 40.0f;
    ExecuteLegendarySkill_Hook(100.0f, 6);
    EXPECT_EQ(setting.value.f, 15.0f);
    EXPECT_EQ(DefaultLegendaryResetValue.Value(), 15.0f);
    Settings.iSkillLevelAfterLegendary = 30;
    ExecuteLegendarySkill_Hook(120.0f, 6);
    EXPECT_EQ(setting.value.f, 30.0f);
}

}  // namespace
#endif
