#include "rules/Rules.h"

#if !TALVANE_AE

CapturedFloat DefaultLegendaryResetValue;

bool CheckConditionForLegendarySkill_Hook(void*, uint32_t id) {
    // The id goes to the game as it comes: the game's legendary code only asks for skills.
    return PlayerBaseSkill(id) >= static_cast<float>(SettingsInUse().iSkillLevelEnableLegendary);
}

bool HideLegendaryButton_Hook(uint32_t id) {
    const SettingsRecord& s = SettingsInUse();
    return PlayerBaseSkill(id) >= static_cast<float>(s.iSkillLevelEnableLegendary) && !s.bHideLegendaryButton;
}

float ApplyLegendaryReset(CapturedFloat& captured, GameSetting& setting, float x, uint32_t id) {
    // Taken before the first write, so it is the game's own reset value and never one of ours; a
    // reload leaves it alone, since no settings file holds it.
    const SettingsRecord& s = SettingsInUse();
    const float gameDefault = captured.Capture(setting.value.f);
    float reset;
    if (id - 6 > 17) {
        reset = gameDefault;
    } else if (s.bLegendaryKeepSkillLevel) {
        reset = x;
    } else {
        const float d = s.iSkillLevelAfterLegendary != 0 ? static_cast<float>(s.iSkillLevelAfterLegendary) : gameDefault;
        // Never higher than the skill already is; a NaN level fails the test and gives d.
        reset = d > x ? x : d;
    }
    setting.value.f = reset;
    return reset;
}

void ExecuteLegendarySkill_Hook(float x, uint32_t id) {
    GameSetting* setting = LookupGameSetting("fLegendarySkillResetValue");
    if (!setting) return;
    ApplyLegendaryReset(DefaultLegendaryResetValue, *setting, x, id);
}

#endif
