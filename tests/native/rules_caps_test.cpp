/*
 * Checks the hooks that apply skill caps and formula caps. Skill ids 6 to 23 select entries 0 to
 * 17 of the cap tables. The TALVANE_AE build clamps a level it is handed, while the other build
 * takes the game's current value and only lowers it. Tests change the shared Settings before
 * calling a hook, because the hooks read it at call time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fake_game.h"

namespace {

using fake::RuleTest;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(RuleTest, SkillCapPerSkillAndFallbackForOtherIds) {
    Settings.SkillCaps.Set(0, 250);
    Settings.SkillCaps.Set(1, 0);
    Settings.SkillCaps.Set(17, 4294967295u);
    // The index is the id minus 6, so id 23 reads entry 17. A float holds 24 significant bits, so
    // 4294967295 rounds up to 4294967296.
    const struct {
        uint32_t id;
        float expected;
    } cases[] = {
        {6, 250.0f}, {7, 0.0f}, {8, 100.0f},
        {23, 4294967296.0f},  // unsigned conversion: not -1
        {5, 100.0f}, {24, 100.0f}, {0, 100.0f}, {0xFFFFFFFFu, 100.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSkillCap_Hook(c.id), c.expected) << "id " << c.id;
}

TEST_F(RuleTest, SkillCapLogsOnlyBadIds) {
    testing::internal::CaptureStdout();
    // Ids 5 and 24 sit just outside the skill range; the valid 6 between them must add no line.
    GetSkillCap_Hook(5);
    GetSkillCap_Hook(6);
    GetSkillCap_Hook(24);
    const std::string out = testing::internal::GetCapturedStdout();
#if TALVANE_AE
    EXPECT_EQ(out, "GetSkillCap_Hook bad skill: 5\nGetSkillCap_Hook bad skill: 24\n");
#else
    EXPECT_EQ(out, "");
#endif
}

#if TALVANE_AE
TEST_F(RuleTest, EffectiveSkillLevelClampsToFormulaCapAndZero) {
    Settings.SkillFormulaCaps.Set(0, 100);
    Settings.SkillFormulaCaps.Set(1, 0);
    Settings.SkillFormulaCaps.Set(2, 4294967295u);
    // Ids that are no skill are still clamped, between 0 and 100: 30 turns 150 into 100, and 5
    // turns -3 into 0.
    const struct {
        uint32_t id;
        float value, expected;
    } cases[] = {
        {6, 100.0f, 100.0f}, {6, 99.9f, 99.9f}, {6, 0.0f, 0.0f}, {6, -4.0f, 0.0f}, {6, 250.0f, 100.0f},
        {6, -0.0f, 0.0f},
        {7, 50.0f, 0.0f}, {7, -1.0f, 0.0f},                    // a formula cap of 0
        {8, 1e9f, 1e9f}, {8, 5e9f, 4294967296.0f},             // unsigned conversion of the cap
        {30, 150.0f, 100.0f}, {5, 150.0f, 100.0f}, {24, 42.0f, 42.0f}, {5, -3.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEffectiveSkillLevel_Hook(c.id, c.value), c.expected) << "id " << c.id << " value " << c.value;
    // NaN must come through even with a cap of 0, so neither bound may replace a value that
    // compares false with everything.
    EXPECT_TRUE(std::isnan(GetEffectiveSkillLevel_Hook(6, kNaN)));
    EXPECT_TRUE(std::isnan(GetEffectiveSkillLevel_Hook(7, kNaN)));
    // -0.0 is at or below 0 too: the game gets 0.0 (EXPECT_EQ can't tell the two zeros apart).
    EXPECT_FALSE(std::signbit(GetEffectiveSkillLevel_Hook(6, -0.0f)));
}
#else
TEST_F(RuleTest, CurrentActorValueLimitedByFormulaCap) {
    Settings.SkillFormulaCaps.Set(0, 100);
    Settings.SkillFormulaCaps.Set(1, 0);
    const struct {
        uint32_t id;
        float gameValue, expected;
    } cases[] = {
        {6, 135.5f, 100.0f}, {6, -4.0f, -4.0f}, {6, 100.0f, 100.0f}, {6, 99.5f, 99.5f},
        {7, 12.0f, 0.0f},                       // a formula cap of 0, no lower bound
        {24, 100000.0f, 100000.0f}, {5, 500.0f, 500.0f}, {0, 300.0f, 300.0f},  // not a skill
    };
    // Only the address matters: it shows that the owner is passed through untouched.
    int otherActor = 0;
    for (const auto& c : cases) {
        game.currentValue = c.gameValue;
        EXPECT_EQ(GetCurrentActorValue_Hook(&otherActor, c.id), c.expected) << "id " << c.id;
        // The game's own function gets the arguments as they came, for any actor.
        EXPECT_EQ(game.currentValueOwner, &otherActor);
        EXPECT_EQ(game.currentValueId, c.id);
    }
    game.currentValue = kNaN;
    EXPECT_TRUE(std::isnan(GetCurrentActorValue_Hook(&otherActor, 6)));
}
#endif

}  // namespace
