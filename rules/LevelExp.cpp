/*
 * Scales the experience from a skill level-up by the skill's own multiplier and by two looked up
 * by level.
 */
#include "rules/Rules.h"

float ImproveLevelExpBySkillLevel_Hook(float x, uint32_t id) {
#if TALVANE_AE
    const float exp = x;
#else
    const float exp = GetLevelExpForSkillLevel(x);
#endif
    const uint32_t index = id - 6;
    // Ids below 6 wrap to huge indexes, so they leave here unscaled too.
    if (index > 17) return exp;
    return LevelExpFromSkillLevelUp(SettingsInUse(), index, exp, SkillLevelKey(PlayerBaseSkill(id)),
                                    PlayerCharacterLevel());
}

float LevelExpFromSkillLevelUp(const SettingsRecord& s, uint32_t index, float exp, uint32_t skillLevelKey,
                               uint32_t characterLevel) {
    const float m = s.LevelSkillExpMults[index];
    // A level below the table's first key reads 0, which makes finite experience 0.
    const float fS = GetValueAtLevel(s.LevelSkillExpMultsByBaseSkillLevel[index], skillLevelKey);
    const float fC = GetValueAtLevel(s.LevelSkillExpMultsByCharacterLevel[index], characterLevel);
    return ExperienceProduct(exp, m, fS, fC);
}
