#include <gtest/gtest.h>

#include <limits>

#include "fake_game.h"

namespace {

using fake::RuleTest;
using fake::SetTable;

// What the game computed (TalvaneAE) or computes from the argument (Talvane).
float GameAmount(const fake::Game& game, float x) {
#if TALVANE_AE
    (void)game;
    return x;
#else
    return x * game.levelExpFactor;
#endif
}

TEST_F(RuleTest, LevelExperienceMultipliedPerSkillAndLevel) {
    Settings.LevelSkillExpMults.Set(4, 0.5f);  // "fSmithing"
    SetTable(Settings.LevelSkillExpMultsByCharacterLevel[4], {{1, 1.0f}, {30, 0.0f}});
    SetTable(Settings.LevelSkillExpMultsByBaseSkillLevel[9], {{1, 1.0f}, {100, 2.0f}});  // Sneak
    const struct {
        uint32_t id;
        float base;
        uint16_t level;
        float factor;  // of the game's amount
    } cases[] = {
        {10, 40.0f, 29, 0.5f},   // Smithing: half
        {10, 40.0f, 30, 0.0f},   // from character level 30 on, nothing
        {10, 40.0f, 0, 0.0f},    // character level 0 lies below every key
        {15, 99.99f, 10, 1.0f},  // Sneak: base level truncated to 99
        {15, 100.0f, 10, 2.0f},
        {15, 0.9f, 10, 0.0f},    // base level 0
        {6, 40.0f, 10, 1.0f},
        {24, 0.0f, 0, 1.0f},     // not a skill: the game's amount, whatever the levels
        {5, 0.0f, 0, 1.0f},
    };
    for (const auto& c : cases) {
        game.baseValues[c.id] = c.base;
        game.characterLevel = c.level;
        const float x = 12.0f;
        EXPECT_EQ(ImproveLevelExpBySkillLevel_Hook(x, c.id), GameAmount(game, x) * c.factor)
            << "id " << c.id << " base " << c.base << " level " << c.level;
    }
}

TEST_F(RuleTest, LevelExperienceProductOrder) {
    // Values for which every other grouping of the single-precision products rounds differently.
    const float e = 8.12f, m = 4.84f, fS = 4.83f, fC = 9.63f;
    game.levelExpFactor = 1.0f;
    Settings.LevelSkillExpMults.Set(0, m);
    SetTable(Settings.LevelSkillExpMultsByBaseSkillLevel[0], {{1, fS}});
    SetTable(Settings.LevelSkillExpMultsByCharacterLevel[0], {{1, fC}});
    game.baseValues[6] = 10.0f;
    game.characterLevel = 3;
    const float expected = ((e * m) * fS) * fC;
    ASSERT_NE(expected, e * ((m * fS) * fC));
    EXPECT_EQ(ImproveLevelExpBySkillLevel_Hook(e, 6), expected);
}

TEST_F(RuleTest, LevelExperienceBeyondTheFloatRange) {
    // Each factor fits a float, their product may not: the game gets the product held to the
    // float range, and 0 where a factor of 0 switches the experience off, never inf or NaN.
    const float max = std::numeric_limits<float>::max();
    game.levelExpFactor = 1.0f;
    game.baseValues[10] = 40.0f;
    const struct {
        float m, fS, fC, expected;
    } cases[] = {
        {1e38f, 1.0f, 0.0f, 0.0f},    // 12 * 1e38 passes the range before the 0
        {1e38f, 1.0f, 1.0f, max},
        {-1e38f, 1.0f, 1.0f, -max},
        {1e38f, 1e-10f, 1.0f, static_cast<float>(12.0 * double(1e38f) * double(1e-10f))},  // back in range
    };
    for (const auto& c : cases) {
        Settings.LevelSkillExpMults.Set(4, c.m);
        SetTable(Settings.LevelSkillExpMultsByBaseSkillLevel[4], {{1, c.fS}});
        SetTable(Settings.LevelSkillExpMultsByCharacterLevel[4], {{1, c.fC}});
        EXPECT_EQ(ImproveLevelExpBySkillLevel_Hook(12.0f, 10), c.expected) << c.m << " " << c.fS << " " << c.fC;
    }
}

}  // namespace
