#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_game.h"

namespace {

using fake::RuleTest;
using fake::SetTable;

TEST(AccumulatedFraction, FractionOfTheSumBelowTheLevel) {
    using Entries = std::initializer_list<std::pair<uint32_t, float>>;
    const struct {
        Entries table;
        uint32_t level;
        float expected;
    } cases[] = {
        {{}, 5, 0.0f},
        {{{1, 0.5f}}, 1, 0.0f},  // no key below the level
        {{{1, 0.5f}}, 0, 0.0f},
        {{{1, 0.5f}}, 2, 0.0f},
        {{{1, 0.5f}}, 3, 0.5f},
        {{{1, 0.5f}}, 4, 0.0f},
        {{{1, 0.3f}}, 5, 3.0f * 0.3f},
        {{{1, 1.0f}, {5, 0.5f}}, 7, 0.0f},  // 3 * 1.0 + 2 * 0.5 = 4
        {{{1, 1.0f}, {5, 0.5f}}, 8, 0.5f},
        {{{1, 1.0f}, {5, 0.5f}}, 5, 0.0f},  // the top key is not below the level: one segment
        {{{1, 0.25f}, {2, 0.5f}, {3, 0.5f}}, 1, 0.0f},  // the level is the smallest key: nothing below it
        {{{0, 0.25f}}, 3, 0.5f},            // a level-0 key counts from level 1
        {{{1, 0.5f}, {4294967295u, 9.0f}}, 5, 0.5f},  // a key -1 is the greatest, not below 5
        {{{1, -0.25f}}, 4, -0.5f},          // a negative table may give a negative fraction
        {{{1, 1e37f}}, 40, 0.0f},            // a sum past the float range has no fraction
        {{{1, 1e37f}, {50, -1e37f}, {100, 0.5f}}, 102, 0.0f},  // nor one past it both ways
    };
    for (const auto& c : cases) {
        LevelTable<float> t;
        for (const auto& e : c.table) t.Insert(e.first, e.second);
        EXPECT_FLOAT_EQ(AccumulatedFraction(t, c.level), c.expected) << "level " << c.level;
    }
}

TEST(AccumulatedFraction, SumsTheTopSegmentFirst) {
    // The top segment first, then downward, in single precision.
    LevelTable<float> t;
    t.Insert(1, 0.1f);
    t.Insert(3, 0.2f);
    t.Insert(6, 0.7f);
    const float sum = 1.0f * 0.1f + (3.0f * 0.2f + 4.0f * 0.7f);
    EXPECT_EQ(AccumulatedFraction(t, 10), sum - std::trunc(sum));
    LevelTable<float> two;
    two.Insert(1, 0.1f);
    two.Insert(3, 0.2f);
    const float sum2 = 1.0f * 0.1f + 3.0f * 0.2f;
    EXPECT_EQ(AccumulatedFraction(two, 6), sum2);
}

TEST_F(RuleTest, PerksGrantedPerLevelUp) {
    using Entries = std::initializer_list<std::pair<uint32_t, float>>;
    const struct {
        Entries perks;
        uint16_t level;
        uint8_t before;
        int8_t change;
        uint8_t after;
    } cases[] = {
        {{{1, 1.0f}}, 2, 0, 1, 1},
        {{{1, 1.0f}}, 40, 3, 5, 4},  // the size of the game's change is not used
        {{{1, 1.0f}, {10, 2.0f}}, 9, 0, 1, 1},
        {{{1, 1.0f}, {10, 2.0f}}, 10, 0, 1, 2},
        {{{1, 0.5f}}, 2, 0, 1, 0},
        {{{1, 0.5f}}, 3, 0, 1, 1},
        {{{1, 0.5f}}, 4, 0, 1, 0},
        {{{1, 0.5f}}, 5, 0, 1, 1},
        {{{1, 0.3f}}, 5, 0, 1, 1},  // 0.9 carried over plus 0.3
        {{{1, 0.3f}}, 4, 0, 1, 0},
        {{{1, 1.0f}, {5, 0.5f}}, 7, 0, 1, 0},
        {{{1, 1.0f}}, 0, 6, 1, 6},       // character level 0: nothing due
        {{{1, 10.0f}}, 5, 250, 1, 255},  // the count stops at 255
        {{{1, 1.0f}}, 5, 255, 1, 255},
        {{{1, 200.0f}}, 5, 0, 1, 127},   // one level-up grants at most 127
        {{{1, 127.9f}}, 5, 100, 1, 227},
        {{{1, 1e37f}}, 40, 0, 1, 127},    // also where the levels before add up past the float range
        {{{1, 1e37f}, {50, -1e37f}, {100, 1.0f}}, 101, 0, 1, 1},  // in both directions
        {{{1, -3.0f}}, 5, 5, 1, 5},      // and never takes any away
        {{{1, std::numeric_limits<float>::quiet_NaN()}}, 5, 5, 1, 5},
        // Zero and negative changes apply as they come, never below 0.
        {{{1, 1.0f}}, 5, 0, -1, 0},
        {{{1, 1.0f}}, 5, 5, -3, 2},
        {{{1, 1.0f}}, 5, 7, 0, 7},
        {{{1, 1.0f}}, 5, 255, -128, 127},
        {{{1, 1.0f}}, 5, 100, -128, 0},
    };
    for (const auto& c : cases) {
        Settings.PerksAtLevelUp.Clear();
        for (const auto& e : c.perks) Settings.PerksAtLevelUp.Insert(e.first, e.second);
        game.characterLevel = c.level;
        game.PerkCount() = c.before;
        ModifyPerkPool_Hook(c.change);
        EXPECT_EQ(game.PerkCount(), c.after) << "level " << c.level << " before " << int(c.before) << " change "
                                             << int(c.change);
    }
}

TEST_F(RuleTest, AttributeLevelUpSetsTheGameSettingsFirst) {
    GameSetting& amount = game.AddInt("iAVDhmsLevelUp", 99);
    GameSetting& carry = game.AddFloat("fLevelUpCarryWeightMod", 99.0f);
    game.AddFloat("fSkillUseCurve", 1.95f);  // a neighbour in the collection
    SetTable(Settings.StaminaAtLevelUp, {{1, 10u}, {10, 15u}});
    SetTable(Settings.HealthAtLevelUp, {{1, 10u}, {20, 4294967295u}});
    SetTable(Settings.CarryWeightAtMagickaLevelUp, {{1, 0u}, {20, 4294967295u}});
    const struct {
        int32_t attribute;
        uint16_t level;
        int32_t amount;
        float carryWeight;
    } cases[] = {
        {26, 12, 15, 5.0f},   // stamina
        {26, 9, 10, 5.0f},
        {24, 12, 10, 0.0f},   // health
        {25, 12, 10, 0.0f},   // magicka
        {24, 20, -1, 0.0f},   // 4294967295 stored as it is in the integer setting
        {25, 20, 10, 4294967296.0f},  // and converted unsigned for the float one
        {26, 0, 0, 0.0f},     // below every key
        {27, 12, 5, 10.0f},   // not one of the three: the game's amounts
        {-1, 12, 5, 10.0f},
        {0, 12, 5, 10.0f},
    };
    for (const auto& c : cases) {
        alignas(8) unsigned char levelUp[0x20] = {};
        *reinterpret_cast<int32_t*>(levelUp + 0x18) = c.attribute;
        game.characterLevel = c.level;
        game.levelUps.clear();
        EXPECT_EQ(ImproveAttributeWhenLevelUp_Hook(levelUp, 0xA5), game.levelUpResult);
        ASSERT_EQ(game.levelUps.size(), 1u);
        EXPECT_EQ(game.levelUps[0].levelUp, levelUp);
        EXPECT_EQ(game.levelUps[0].v, 0xA5);
        // What the game's own step found in its settings.
        EXPECT_EQ(game.levelUps[0].amountSetting, c.amount) << "attribute " << c.attribute << " level " << c.level;
        EXPECT_EQ(game.levelUps[0].carryWeightSetting, c.carryWeight)
            << "attribute " << c.attribute << " level " << c.level;
    }
    EXPECT_EQ(amount.value.i, 5);
    EXPECT_EQ(carry.value.f, 10.0f);
}

TEST_F(RuleTest, AttributeLevelUpWithoutTheSettingsChangesNothing) {
    alignas(8) unsigned char levelUp[0x20] = {};
    *reinterpret_cast<int32_t*>(levelUp + 0x18) = 26;

    // Only one of the two settings: neither is written.
    GameSetting& amount = game.AddInt("iAVDhmsLevelUp", 99);
    EXPECT_EQ(ImproveAttributeWhenLevelUp_Hook(levelUp, 1), game.levelUpResult);
    EXPECT_EQ(amount.value.i, 99);

    // Both, but no collection yet.
    GameSetting& carry = game.AddFloat("fLevelUpCarryWeightMod", 99.0f);
    game.RemoveCollection();
    EXPECT_EQ(ImproveAttributeWhenLevelUp_Hook(levelUp, 2), game.levelUpResult);
    EXPECT_EQ(amount.value.i, 99);
    EXPECT_EQ(carry.value.f, 99.0f);
    ASSERT_EQ(game.levelUps.size(), 2u);
    EXPECT_EQ(game.levelUps[1].v, 2);
}

}  // namespace
