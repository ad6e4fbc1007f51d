#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_game.h"

namespace {

using fake::RuleTest;
using fake::SetTable;

TEST_F(RuleTest, SkillExperienceMultipliedByFlatCharacterAndBaseLevelFactors) {
    SetTable(Settings.SkillExpGainMultsByCharacterLevel[0], {{1, 1.0f}, {20, 0.5f}});
    SetTable(Settings.SkillExpGainMultsByBaseSkillLevel[0], {{1, 1.0f}, {50, 3.0f}});
    Settings.SkillExpGainMults.Set(1, 2.0f);
    const struct {
        uint32_t id;
        float mult;  // "fOneHanded"
        float base;
        uint16_t level;
        float amount, expected;
    } cases[] = {
        {6, 1.0f, 10.0f, 5, 5.0f, 5.0f},
        {6, 1.0f, 49.9f, 25, 4.0f, 2.0f},    // base level truncated to 49: factors 0.5 and 1.0
        {6, 1.0f, 50.0f, 25, 4.0f, 6.0f},    // factors 0.5 and 3.0
        {6, 1.0f, 50.0f, 19, 4.0f, 12.0f},
        {6, 2.0f, 49.0f, 1, 4.0f, 8.0f},
        {6, 1.0f, 0.5f, 10, 4.0f, 0.0f},     // base level 0 lies below every key
        {6, 1.0f, 10.0f, 0, 4.0f, 0.0f},     // and so does character level 0
        {6, 1.0f, -3.0f, 10, 4.0f, 3.0f * 4.0f},  // -3 is the key 4294967293: the last entry applies
        {7, 1.0f, 10.0f, 5, 5.0f, 10.0f},    // "fTwoHanded" = 2.0
        {5, 1.0f, 10.0f, 25, 5.0f, 5.0f},    // not a skill: unchanged
        {24, 1.0f, 10.0f, 25, 5.0f, 5.0f},
    };
    for (const auto& c : cases) {
        Settings.SkillExpGainMults.Set(0, c.mult);
        game.baseValues[c.id] = c.base;
        game.characterLevel = c.level;
        game.grants.clear();
        int record = 0;
        ImprovePlayerSkillPoints_Hook(&record, c.id, c.amount, 0x1234567890ull, 77, 9, true);
        ASSERT_EQ(game.grants.size(), 1u);
        const fake::Grant& g = game.grants[0];
        EXPECT_EQ(g.amount, c.expected) << "id " << c.id << " base " << c.base << " level " << c.level;
        // Everything else reaches the game as it came.
        EXPECT_EQ(g.record, &record);
        EXPECT_EQ(g.id, c.id);
        EXPECT_EQ(g.a4, 0x1234567890ull);
        EXPECT_EQ(g.a5, 77u);
        EXPECT_EQ(g.a6, 9);
        EXPECT_TRUE(g.a7);
    }
}

TEST_F(RuleTest, SkillExperienceProductOrder) {
    // Values for which every other grouping of the single-precision products rounds differently.
    const float amount = 7.09f, fS = 7.16f, m = 3.41f, fC = 1.5f;
    SetTable(Settings.SkillExpGainMultsByBaseSkillLevel[4], {{1, fS}});
    SetTable(Settings.SkillExpGainMultsByCharacterLevel[4], {{1, fC}});
    Settings.SkillExpGainMults.Set(4, m);
    game.baseValues[10] = 30.0f;
    game.characterLevel = 12;
    ImprovePlayerSkillPoints_Hook(nullptr, 10, amount, 0, 0, 0, false);
    ASSERT_EQ(game.grants.size(), 1u);
    const float expected = amount * ((fS * m) * fC);
    ASSERT_NE(expected, ((amount * fS) * m) * fC);
    EXPECT_EQ(game.grants[0].amount, expected);
    EXPECT_FALSE(game.grants[0].a7);
}

TEST_F(RuleTest, SkillExperienceBeyondTheFloatRange) {
    // Each factor fits a float, their product may not: the game gets the product held to the
    // float range, and 0 where a factor of 0 switches the experience off, never inf or NaN.
    const float max = std::numeric_limits<float>::max();
    game.baseValues[6] = 40.0f;
    const struct {
        float fS, m, fC, amount, expected;
    } cases[] = {
        {1e38f, 1e38f, 0.0f, 5.0f, 0.0f},  // 1e38 * 1e38 passes the range before the 0
        {1.0f, 1e38f, 1.0f, 5.0f, max},
        {1.0f, -1e38f, 1.0f, 5.0f, -max},
        {1e38f, 1e38f, 1e-38f, 0.5f,
         static_cast<float>(double(1e38f) * double(1e38f) * double(1e-38f) * 0.5)},  // back in range
    };
    for (const auto& c : cases) {
        SetTable(Settings.SkillExpGainMultsByBaseSkillLevel[0], {{1, c.fS}});
        Settings.SkillExpGainMults.Set(0, c.m);
        SetTable(Settings.SkillExpGainMultsByCharacterLevel[0], {{1, c.fC}});
        game.grants.clear();
        ImprovePlayerSkillPoints_Hook(nullptr, 6, c.amount, 0, 0, 0, false);
        ASSERT_EQ(game.grants.size(), 1u);
        EXPECT_EQ(game.grants[0].amount, c.expected) << c.fS << " " << c.m << " " << c.fC << " " << c.amount;
    }
}

TEST_F(RuleTest, SkillExperienceNaNBaseLevelReadsKeyZero) {
    game.baseValues[6] = std::numeric_limits<float>::quiet_NaN();
    ImprovePlayerSkillPoints_Hook(nullptr, 6, 5.0f, 0, 0, 0, false);
    ASSERT_EQ(game.grants.size(), 1u);
    EXPECT_EQ(game.grants[0].amount, 0.0f);
}

TEST(SkillLevelKey, TruncatesTowardZeroAndKeepsLow32Bits) {
    const struct {
        float level;
        uint32_t key;
    } cases[] = {
        {0.0f, 0}, {49.9f, 49}, {50.0f, 50}, {99.99f, 99}, {-0.5f, 0}, {-1.5f, 0xFFFFFFFFu},
        {4294967296.0f, 0}, {4294967296.0f + 512.0f, 512}, {-9223372036854775808.0f, 0},
        {9223372036854775808.0f, 0}, {std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SkillLevelKey(c.level), c.key) << "level " << c.level;
}

#if !TALVANE_AE

class RaiseTest : public RuleTest {
protected:
    void SetUp() override {
        RuleTest::SetUp();
        game.simulateGrant = true;
    }
    // A curve of 1 makes the threshold the skill level itself, so the cases stay exact.
    void LinearCurve() { game.AddFloat("fSkillUseCurve", 1.0f); }
};

TEST_F(RaiseTest, OnePassPerLevelWithTheFlagOnAllButTheLast) {
    LinearCurve();
    const struct {
        uint32_t count;
        std::vector<bool> flags;
    } cases[] = {{0, {false}}, {1, {false}}, {3, {true, true, false}}};
    for (const auto& c : cases) {
        game.grants.clear();
        game.baseValues[6] = 20.0f;
        RaiseSkillLevel_Hook(game.player, 6, c.count);
        ASSERT_EQ(game.grants.size(), c.flags.size()) << "count " << c.count;
        for (size_t i = 0; i < c.flags.size(); ++i) {
            const fake::Grant& g = game.grants[i];
            EXPECT_EQ(g.a7, c.flags[i]) << "count " << c.count << " pass " << i;
            EXPECT_EQ(g.record, &game.progressRecord);
            EXPECT_EQ(g.id, 6u);
            EXPECT_EQ(g.a4, 0u);
            EXPECT_EQ(g.a5, 0u);
            EXPECT_EQ(g.a6, 0);
            // The threshold is recomputed from the base level as it is at each pass.
            EXPECT_EQ(g.thresholdOnEntry, 20.0f + i);
        }
        EXPECT_EQ(game.baseValues[6], 20.0f + c.flags.size());
    }
}

TEST_F(RaiseTest, StopsAtTheCapAndKeepsTheFraction) {
    LinearCurve();
    Settings.SkillCaps.Set(0, 22);
    game.baseValues[6] = 20.0f;
    game.Progress(0) = 5.0f;
    game.Threshold(0) = 10.0f;  // ratio 0.5
    game.thresholdAfterLevelUp = 77.0f;
    RaiseSkillLevel_Hook(game.player, 6, 3);
    ASSERT_EQ(game.grants.size(), 3u);
    // Two levels below the cap, then a pass at the cap that grants nothing.
    EXPECT_EQ(game.grants[0].amount, 15.0f);
    EXPECT_EQ(game.grants[1].thresholdOnEntry, 21.0f);
    EXPECT_EQ(game.grants[1].progressOnEntry, 0.1f);
    EXPECT_EQ(game.grants[1].amount, 21.0f - 0.1f);
    EXPECT_EQ(game.grants[2].thresholdOnEntry, 0.0f);
    EXPECT_EQ(game.grants[2].progressOnEntry, 0.0f);
    EXPECT_EQ(game.grants[2].amount, 0.0f);
    EXPECT_EQ(game.baseValues[6], 22.0f);
    EXPECT_EQ(game.Threshold(0), 0.0f);
    EXPECT_EQ(game.Progress(0), 0.0f);
}

TEST_F(RaiseTest, AtTheCapEveryPassGrantsNothing) {
    game.baseValues[8] = 100.0f;
    game.Progress(2) = 50.0f;
    game.Threshold(2) = 80.0f;
    RaiseSkillLevel_Hook(game.player, 8, 2);
    ASSERT_EQ(game.grants.size(), 2u);
    for (const fake::Grant& g : game.grants) {
        EXPECT_EQ(g.thresholdOnEntry, 0.0f);
        EXPECT_EQ(g.progressOnEntry, 0.0f);
        EXPECT_EQ(g.amount, 0.0f);
    }
    EXPECT_EQ(game.baseValues[8], 100.0f);
    EXPECT_EQ(game.Progress(2), 0.0f);
    EXPECT_EQ(game.Threshold(2), 0.0f);
}

TEST_F(RaiseTest, ProgressBeforeAndAfterOnePass) {
    // The game is passive here: what the rule stores is what is left.
    game.simulateGrant = false;
    LinearCurve();
    const float T = 20.0f;  // the new threshold at base level 20
    const struct {
        float progress, threshold;
        float grant, finalProgress;
    } cases[] = {
        {15.0f, 20.0f, 5.0f, T * 0.75f + 15.0f},                   // ratio 0.75
        {100.0f, 100.0f, T - (T - 0.1f), T * 0.99f + (T - 0.1f)},  // ratio 1 becomes 0.99; P held below T
        {150.0f, 100.0f, T - (T - 0.1f), T * 0.99f + (T - 0.1f)},
        {20.0f, 40.0f, T - (T - 0.1f), T * 0.5f + (T - 0.1f)},     // P at the new threshold: held below it
        {0.0f, 100.0f, T - 0.1f, 0.1f},                            // no progress: starts at 0.1
        {-2.0f, 100.0f, T - 0.1f, T * -0.02f + 0.1f},
        {5.0f, 0.0f, 15.0f, 5.0f},                                 // no threshold: ratio 0
    };
    for (const auto& c : cases) {
        game.grants.clear();
        game.baseValues[6] = 20.0f;
        game.Progress(0) = c.progress;
        game.Threshold(0) = c.threshold;
        RaiseSkillLevel_Hook(game.player, 6, 1);
        ASSERT_EQ(game.grants.size(), 1u);
        EXPECT_EQ(game.grants[0].amount, c.grant) << "progress " << c.progress << " of " << c.threshold;
        EXPECT_EQ(game.Threshold(0), T);
        EXPECT_EQ(game.Progress(0), c.finalProgress) << "progress " << c.progress << " of " << c.threshold;
    }
}

TEST_F(RaiseTest, ThresholdFromCurveAndCoefficients) {
    // No collection, then no setting: the curve falls back to 1.95, and the game's coefficients
    // are not filled.
    for (int withCollection = 0; withCollection < 2; ++withCollection) {
        fake::Game& g = game;
        if (!withCollection) g.RemoveCollection();
        g.grants.clear();
        g.baseValues[6] = 4.0f;
        g.Progress(0) = 1.0f;
        g.Threshold(0) = 2.0f;
        RaiseSkillLevel_Hook(g.player, 6, 1);
        ASSERT_EQ(g.grants.size(), 1u);
        EXPECT_EQ(g.grants[0].thresholdOnEntry, std::pow(4.0f, 1.95f)) << "collection " << withCollection;
        EXPECT_EQ(g.coefficientInputs, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
        g.collectionVariable = g.collection;
    }

    // Filled coefficients: threshold = c3 * L^curve + c4, the first two outputs unused.
    game.AddFloat("fSkillUseCurve", 1.0f);
    game.thresholdAfterLevelUp = 60.0f;
    game.coefficientsFilled = true;
    game.coefficientMult = 2.0f;
    game.coefficientOffset = 10.0f;
    game.grants.clear();
    game.baseValues[6] = 20.0f;
    game.Progress(0) = 15.0f;
    game.Threshold(0) = 20.0f;  // ratio 0.75
    RaiseSkillLevel_Hook(game.player, 6, 1);
    ASSERT_EQ(game.grants.size(), 1u);
    EXPECT_EQ(game.grants[0].thresholdOnEntry, 50.0f);
    EXPECT_EQ(game.grants[0].amount, 35.0f);
    // The game levelled up, left 0 progress and its threshold of 60: the fraction is kept.
    EXPECT_EQ(game.baseValues[6], 21.0f);
    EXPECT_EQ(game.Threshold(0), 60.0f);
    EXPECT_EQ(game.Progress(0), 45.0f);
}

TEST_F(RaiseTest, OtherIdsAreLeftAlone) {
    for (uint32_t id : {5u, 24u, 0u}) {
        game.baseValues[id] = 20.0f;
        RaiseSkillLevel_Hook(game.player, id, 2);
        EXPECT_TRUE(game.grants.empty()) << "id " << id;
        EXPECT_EQ(game.baseValues[id], 20.0f);
    }
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        EXPECT_EQ(game.Progress(i), 0.0f);
        EXPECT_EQ(game.Threshold(i), 0.0f);
    }
}

float GameFormulaCost(float base, float skill, float E, float B, float S, float M) {
    return (1.0f - std::pow(skill * B, S)) * (std::pow(base, E) * M);
}

TEST_F(RuleTest, EnchantingCostSkillHeldAt199) {
    game.RemoveCollection();
    const struct {
        float base, skill, expectedSkill;
    } cases[] = {{100.0f, 0.0f, 0.0f}, {100.0f, 50.0f, 50.0f}, {250.0f, 199.0f, 199.0f},
                 {250.0f, 199.5f, 199.0f}, {250.0f, 250.0f, 199.0f}, {10.0f, 1e30f, 199.0f}};
    for (const auto& c : cases) {
        const float expected = GameFormulaCost(c.base, c.expectedSkill, 1.1f, 0.005f, 0.5f, 3.0f);
        EXPECT_EQ(EnchantingCost_Hook(c.base, c.skill), expected) << "skill " << c.skill;
    }
    // Held below 200, the cost never reaches 0.
    EXPECT_GT(EnchantingCost_Hook(100.0f, 250.0f), 0.0f);
    EXPECT_EQ(EnchantingCost_Hook(100.0f, 250.0f), EnchantingCost_Hook(100.0f, 199.0f));
    EXPECT_TRUE(std::isnan(EnchantingCost_Hook(100.0f, std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(RuleTest, EnchantingCostReadsTheGameSettings) {
    // Only the multiplier is there: the other three keep their fallbacks.
    game.AddFloat("fEnchantingSkillCostMult", 2.0f);
    EXPECT_EQ(EnchantingCost_Hook(100.0f, 50.0f), GameFormulaCost(100.0f, 50.0f, 1.1f, 0.005f, 0.5f, 2.0f));

    game.AddFloat("fEnchantingCostExponent", 1.0f);
    game.AddFloat("fEnchantingSkillCostBase", 0.01f);
    game.AddFloat("fEnchantingSkillCostScale", 1.0f);
    EXPECT_EQ(EnchantingCost_Hook(100.0f, 50.0f), GameFormulaCost(100.0f, 50.0f, 1.0f, 0.01f, 1.0f, 2.0f));
    EXPECT_EQ(EnchantingCost_Hook(100.0f, 250.0f), GameFormulaCost(100.0f, 199.0f, 1.0f, 0.01f, 1.0f, 2.0f));
}

#endif

}  // namespace
