/*
 * Checks the level and skill tables at their edges: a lookup takes the greatest key not above the
 * level, and gives zero where no entry applies.
 */
#include <gtest/gtest.h>

#include "config/Settings.h"

TEST(GetValueAtLevel, ClosestLowerLevel) {
    LevelTable<uint32_t> health;
    health.Insert(1, 10);
    health.Insert(20, 15);
    health.Insert(50, 25);
    // Level 49 still reads 15 from key 20; level 0 lies below the first key, so it reads 0.
    const struct { uint32_t level, expected; } cases[] = {
        {0, 0}, {1, 10}, {19, 10}, {20, 15}, {49, 15}, {50, 25}, {4294967295u, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(GetValueAtLevel(health, c.level), c.expected) << "level " << c.level;
}

TEST(GetValueAtLevel, EmptyTableAndGreatestKey) {
    LevelTable<float> t;
    EXPECT_EQ(GetValueAtLevel(t, 7), 0.0f);
    t.Insert(1, 1.0f);
    t.Insert(4294967295u, 9.0f);  // a key read from the text -1
    EXPECT_EQ(GetValueAtLevel(t, 4294967294u), 1.0f);
    EXPECT_EQ(GetValueAtLevel(t, 4294967295u), 9.0f);
}

TEST(LevelTable, FirstInsertWins) {
    LevelTable<float> t;
    t.Insert(5, 2.0f);
    t.Insert(5, 3.0f);
    EXPECT_EQ(GetValueAtLevel(t, 5), 2.0f);
}

TEST(SkillTable, IndexAbove17ReadsZero) {
    SkillTable<uint32_t> caps;
    // Each stored cap is at least 100, so a zero read below can't be a stored one.
    for (uint32_t i = 0; i < kSkillCount; ++i) caps.Set(i, 100 + i);
    EXPECT_EQ(caps[0], 100u);
    EXPECT_EQ(caps[17], 117u);
    EXPECT_EQ(caps[18], 0u);
    EXPECT_EQ(caps[0xFFFFFFFFu], 0u);  // an id below 6 wraps to a huge index
}
