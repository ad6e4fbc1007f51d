// Every rule that takes a skill id, for each of the 18 skills and for the ids just outside them.
// Each skill gets values of its own in every table the rule reads, so a rule that reads its
// neighbour's slot, or drops the first or the last skill, gives a wrong number for that skill.
#include <gtest/gtest.h>

#include "fake_game.h"

namespace {

using fake::RuleTest;
using fake::SetTable;

constexpr uint32_t kFirstId = 5;   // one below OneHanded
constexpr uint32_t kLastId = 24;   // one above Enchanting

bool IsSkill(uint32_t id) { return id >= 6 && id <= 23; }

// The values of skill index i. Integers, so that every product below is exact in single precision
// and a value read from another skill's slot can't round to the expected one.
uint32_t Cap(uint32_t i) { return 110 + 3 * i; }
uint32_t FormulaCap(uint32_t i) { return 60 + 2 * i; }
float Mult(uint32_t i) { return static_cast<float>(1 + i); }
float ByBaseLevel(uint32_t i) { return static_cast<float>(20 + i); }
float ByCharacterLevel(uint32_t i) { return static_cast<float>(40 + i); }

// The level tables of one rule hold 1.0 up to a key, then the skill's own value: the base-level
// table from 30, the character-level table from 12, so that a rule that reads one table with the
// other's level sees 1.0 instead.
constexpr float kBaseLevel = 30.0f;
constexpr uint16_t kCharacterLevel = 12;

class EveryIdTest : public RuleTest {
protected:
    void SetUp() override {
        RuleTest::SetUp();
        for (uint32_t i = 0; i < kSkillCount; ++i) {
            Settings.SkillCaps.Set(i, Cap(i));
            Settings.SkillFormulaCaps.Set(i, FormulaCap(i));
            // The two experience rules get different values, so neither reads the other's tables.
            Settings.SkillExpGainMults.Set(i, Mult(i));
            SetTable(Settings.SkillExpGainMultsByBaseSkillLevel[i], {{1, 1.0f}, {30, ByBaseLevel(i)}});
            SetTable(Settings.SkillExpGainMultsByCharacterLevel[i], {{1, 1.0f}, {12, ByCharacterLevel(i)}});
            Settings.LevelSkillExpMults.Set(i, Mult(i) + 100.0f);
            SetTable(Settings.LevelSkillExpMultsByBaseSkillLevel[i], {{1, 1.0f}, {30, ByBaseLevel(i) + 100.0f}});
            SetTable(Settings.LevelSkillExpMultsByCharacterLevel[i], {{1, 1.0f}, {12, ByCharacterLevel(i) + 100.0f}});
        }
        for (uint32_t id = 0; id < 40; ++id) game.baseValues[id] = kBaseLevel;
        game.characterLevel = kCharacterLevel;
    }
};

TEST_F(EveryIdTest, SkillCap) {
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        const float expected = IsSkill(id) ? static_cast<float>(Cap(id - 6)) : 100.0f;
        EXPECT_EQ(GetSkillCap_Hook(id), expected) << "id " << id;
    }
}

TEST_F(EveryIdTest, FormulaCap) {
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
#if TALVANE_AE
        const float expected = IsSkill(id) ? static_cast<float>(FormulaCap(id - 6)) : 100.0f;
        EXPECT_EQ(GetEffectiveSkillLevel_Hook(id, 1000.0f), expected) << "id " << id;
        // Below its cap every skill keeps its value.
        EXPECT_EQ(GetEffectiveSkillLevel_Hook(id, 59.5f), 59.5f) << "id " << id;
#else
        game.currentValue = 1000.0f;
        const float expected = IsSkill(id) ? static_cast<float>(FormulaCap(id - 6)) : 1000.0f;
        EXPECT_EQ(GetCurrentActorValue_Hook(game.ActorValueOwner(), id), expected) << "id " << id;
        game.currentValue = 59.5f;
        EXPECT_EQ(GetCurrentActorValue_Hook(game.ActorValueOwner(), id), 59.5f) << "id " << id;
#endif
    }
}

TEST_F(EveryIdTest, SkillExperience) {
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        game.grants.clear();
        ImprovePlayerSkillPoints_Hook(nullptr, id, 2.0f, 0, 0, 0, false);
        ASSERT_EQ(game.grants.size(), 1u);
        const uint32_t i = id - 6;
        const float expected = IsSkill(id) ? 2.0f * ((ByBaseLevel(i) * Mult(i)) * ByCharacterLevel(i)) : 2.0f;
        EXPECT_EQ(game.grants[0].amount, expected) << "id " << id;
        EXPECT_EQ(game.grants[0].id, id);
    }
}

TEST_F(EveryIdTest, LevelExperience) {
#if !TALVANE_AE
    game.levelExpFactor = 1.0f;  // the game's amount is the skill level it is given
#endif
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        const uint32_t i = id - 6;
        const float expected =
            IsSkill(id) ? ((2.0f * (Mult(i) + 100.0f)) * (ByBaseLevel(i) + 100.0f)) * (ByCharacterLevel(i) + 100.0f)
                        : 2.0f;
        EXPECT_EQ(ImproveLevelExpBySkillLevel_Hook(2.0f, id), expected) << "id " << id;
    }
}

#if !TALVANE_AE
// A whole-level raise works on the skill's own progress and threshold and stops at its own cap;
// no other skill's data moves.
TEST_F(EveryIdTest, WholeLevelRaise) {
    game.simulateGrant = true;
    game.AddFloat("fSkillUseCurve", 1.0f);  // the threshold is the base level itself
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        const uint32_t i = id - 6;
        for (uint32_t k = 0; k < kSkillCount; ++k) {
            game.Progress(k) = 1000.0f + k;
            game.Threshold(k) = 2000.0f + k;
        }
        // Progress 1/4 of the way, one level below the cap: the raise reaches the cap and no more.
        const float below = IsSkill(id) ? static_cast<float>(Cap(i) - 1) : kBaseLevel;
        game.baseValues[id] = below;
        if (IsSkill(id)) {
            game.Progress(i) = 5.0f;
            game.Threshold(i) = 20.0f;
        }
        game.grants.clear();
        RaiseSkillLevel_Hook(game.player, id, 2);

        if (!IsSkill(id)) {
            EXPECT_TRUE(game.grants.empty());
            EXPECT_EQ(game.baseValues[id], below);
        } else {
            ASSERT_EQ(game.grants.size(), 2u);
            EXPECT_EQ(game.grants[0].thresholdOnEntry, below);
            EXPECT_EQ(game.grants[1].thresholdOnEntry, 0.0f) << "the second pass is at the cap";
            EXPECT_EQ(game.baseValues[id], static_cast<float>(Cap(i)));
            EXPECT_EQ(game.Threshold(i), 0.0f);
        }
        for (uint32_t k = 0; k < kSkillCount; ++k) {
            if (IsSkill(id) && k == i) continue;
            EXPECT_EQ(game.Progress(k), 1000.0f + k) << "skill " << k;
            EXPECT_EQ(game.Threshold(k), 2000.0f + k) << "skill " << k;
        }
        game.baseValues[id] = kBaseLevel;
    }
}

// The legendary tests read the skill the game names; the reset applies to the 18 skills only.
TEST_F(EveryIdTest, Legendary) {
    Settings.iSkillLevelEnableLegendary = 50;
    Settings.bHideLegendaryButton = false;
    Settings.iSkillLevelAfterLegendary = 15;
    GameSetting reset{nullptr, {}};
    reset.value.f = 7.0f;
    CapturedFloat captured;
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        game.baseValues[id] = 50.0f;
        EXPECT_TRUE(CheckConditionForLegendarySkill_Hook(nullptr, id)) << "id " << id;
        EXPECT_TRUE(HideLegendaryButton_Hook(id)) << "id " << id;
        game.baseValues[id] = 49.0f;
        EXPECT_FALSE(CheckConditionForLegendarySkill_Hook(nullptr, id)) << "id " << id;
        EXPECT_FALSE(HideLegendaryButton_Hook(id)) << "id " << id;
        game.baseValues[id] = kBaseLevel;

        EXPECT_EQ(ApplyLegendaryReset(captured, reset, 100.0f, id), IsSkill(id) ? 15.0f : 7.0f) << "id " << id;
        reset.value.f = 7.0f;
    }
}
#endif

}  // namespace
