#include <cmath>
#include <limits>

#include "rules/Rules.h"

// Thresholds and progress are single-precision steps that the game takes one by one; a fused
// multiply-add would round differently.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

float ExperienceProduct(float a, float b, float c, float d) {
    const float product = ((a * b) * c) * d;
    if (std::isfinite(product) || !(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d))) {
        return product;
    }
    const double exact = ((static_cast<double>(a) * b) * c) * d;
    constexpr float kMax = std::numeric_limits<float>::max();
    if (exact >= kMax) return kMax;
    if (exact <= -kMax) return -kMax;
    return static_cast<float>(exact);
}

float SkillExpMultiplier(const SettingsRecord& s, uint32_t index, uint32_t skillLevelKey, uint32_t characterLevel,
                         float amount) {
    const float fS = GetValueAtLevel(s.SkillExpGainMultsByBaseSkillLevel[index], skillLevelKey);
    const float fC = GetValueAtLevel(s.SkillExpGainMultsByCharacterLevel[index], characterLevel);
    const float m = s.SkillExpGainMults[index];
    // amount * ((fS * m) * fC): a product of two floats is the same in either order.
    return ExperienceProduct(fS, m, fC, amount);
}

void ImprovePlayerSkillPoints_Hook(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5, uint8_t a6,
                                   bool a7) {
    const uint32_t index = id - 6;
    if (index <= 17) {
        const SettingsRecord& s = SettingsInUse();
        const uint32_t key = SkillLevelKey(PlayerBaseSkill(id));
        amount = SkillExpMultiplier(s, index, key, PlayerCharacterLevel(), amount);
    }
    ImprovePlayerSkillPoints_Unpatched(record, id, amount, a4, a5, a6, a7);
}

#if !TALVANE_AE
namespace {

float GameSettingFloat(const char* name, float fallback) {
    const GameSetting* setting = LookupGameSetting(name);
    return setting ? setting->value.f : fallback;
}

}  // namespace

void RaiseSkillLevel_Hook(void* player, uint32_t id, uint32_t count) {
    const uint32_t passes = count == 0 ? 1 : count;
    const uint32_t index = id - 6;
    if (index > 17) return;
    // One cap for every pass, whatever a reload does meanwhile.
    const float cap = static_cast<float>(SettingsInUse().SkillCaps[index]);

    void* record = *reinterpret_cast<void**>(static_cast<char*>(player) + GameLayout::kPlayerSkillProgress);
    char* data = *static_cast<char**>(record);
    float& progress =
        *reinterpret_cast<float*>(data + GameLayout::kSkillDataProgress + GameLayout::kSkillDataStride * index);
    float& threshold =
        *reinterpret_cast<float*>(data + GameLayout::kSkillDataThreshold + GameLayout::kSkillDataStride * index);

    // The fraction of the way to the next level that the skill keeps through the raise.
    float ratio = threshold > 0.0f ? progress / threshold : 0.0f;
    if (ratio >= 1.0f) ratio = 0.99f;

    for (uint32_t i = 0; i < passes; ++i) {
        const float level = GetBaseActorValue(static_cast<char*>(player) + GameLayout::kPlayerActorValueOwner, id);
        const float curve = GameSettingFloat("fSkillUseCurve", 1.95f);
        float newThreshold = 0.0f;
        if (cap > level) {
            newThreshold = std::pow(level, curve);
            float c1 = 1.0f, c2 = 0.0f, c3 = 1.0f, c4 = 0.0f;
            if (GetSkillCoefficients(id, &c1, &c2, &c3, &c4)) newThreshold = c3 * newThreshold + c4;
        }
        threshold = newThreshold;
        if (progress <= 0.0f) progress = threshold > 0.0f ? 0.1f : 0.0f;
        if (progress >= threshold) progress = threshold > 0.0f ? threshold - 0.1f : 0.0f;
        // Exactly what the skill lacks: the game adds it and levels the skill up (or, at the cap,
        // skips it), leaving its own progress and threshold.
        ImprovePlayerSkillPoints_Unpatched(record, id, threshold - progress, 0, 0, 0, i < passes - 1);
    }
    progress = threshold * ratio + progress;
}

float EnchantingCost_Hook(float base, float skill) {
    const float exponent = GameSettingFloat("fEnchantingCostExponent", 1.1f);
    const float skillBase = GameSettingFloat("fEnchantingSkillCostBase", 0.005f);
    const float skillScale = GameSettingFloat("fEnchantingSkillCostScale", 0.5f);
    const float skillMult = GameSettingFloat("fEnchantingSkillCostMult", 3.0f);
    // At 200 the game's skill factor reaches 0 and every enchantment would be free.
    const float s = 199.0f < skill ? 199.0f : skill;
    const float factor = 1.0f - std::pow(s * skillBase, skillScale);
    return factor * (std::pow(base, exponent) * skillMult);
}
#endif
