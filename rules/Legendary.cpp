#include "rules/Rules.h"

#if !TALVANE_AE

CapturedFloat DefaultLegendaryResetValue;

bool CheckConditionForLegendarySkill_Hook(void*, uint32_t id) {
    // The id goes to the game as it comes: the game's legendary code only asks for skills.
    return PlayerBaseSkill(id) >= static_cast<float>(Settings.iSkillLevelEnableLegendary);
}

bool HideLegendaryButton_Hook(uint32_t id) {
    return PlayerBaseSkill(id) >= static_cast<float>(Settings.iSkillLevelEnableLegendary) &&
           !Settings.bHideLegendaryButton;
}

float ApplyLegendaryReset(CapturedFloat& captured, GameSetting& setting, float x, uint32_t id) {
    // Taken before the first write, so it is the game's own reset value and never one of ours.
    const float gameDefault = captured.Capture(setting.value.f);
    float reset;
    if (id - 6 > 17) {
        reset = gameDefault;
    } else if (Settings.bLegendaryKeepSkillLevel) {
        reset = x;
    } else {
        const float d = Settings.iSkillLevelAfterLegendary != 0
                            ? static_cast<float>(Settings.iSkillLevelAfterLegendary)
                            : gameDefault;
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
