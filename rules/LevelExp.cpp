#include "rules/Rules.h"

float ImproveLevelExpBySkillLevel_Hook(float x, uint32_t id) {
#if TALVANE_AE
    const float exp = x;
#else
    const float exp = GetLevelExpForSkillLevel(x);
#endif
    const uint32_t index = id - 6;
    if (index > 17) return exp;
    const SettingsRecord& s = SettingsInUse();
    const float m = s.LevelSkillExpMults[index];
    const float fS = GetValueAtLevel(s.LevelSkillExpMultsByBaseSkillLevel[index], SkillLevelKey(PlayerBaseSkill(id)));
    const float fC = GetValueAtLevel(s.LevelSkillExpMultsByCharacterLevel[index], PlayerCharacterLevel());
    return ((exp * m) * fS) * fC;
}
