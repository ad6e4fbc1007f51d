#include <cmath>

#include "rules/Rules.h"

// The carried-over perk fraction is summed segment by segment in single precision; a fused
// multiply-add would round differently.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

float KeySpan(uint32_t high, uint32_t low) { return static_cast<float>(high - low); }

}  // namespace

float AccumulatedFraction(const LevelTable<float>& table, uint32_t level) {
    const auto& entries = table.Entries();
    if (entries.empty() || entries.begin()->first >= level) return 0.0f;

    // top: the greatest key below the level (kj); the sum runs down from it to the smallest key.
    auto top = std::prev(entries.lower_bound(level));
    const uint32_t k0 = entries.begin()->first;
    float sum;
    if (top == entries.begin()) {
        sum = static_cast<float>(level - k0 - 1) * top->second;
    } else {
        sum = KeySpan(level, top->first) * top->second;
        auto upper = top;
        for (auto it = std::prev(top); it != entries.begin(); upper = it, it = std::prev(it))
            sum = KeySpan(upper->first, it->first) * it->second + sum;
        // upper is now k1.
        sum = static_cast<float>(upper->first - k0 - 1) * entries.begin()->second + sum;
    }
    // A sum past the float range is whole like every float from 2^23 on; inf - inf would be a NaN,
    // which would take the level-up's own perks with it. Segments past the range in both directions
    // add up to a NaN already, and as huge numbers they leave no fraction either.
    if (!std::isfinite(sum)) return 0.0f;
    return sum - std::trunc(sum);
}

int32_t PerksForLevelUp(const LevelTable<float>& perks, uint32_t level) {
    const float due = AccumulatedFraction(perks, level) + GetValueAtLevel(perks, level);
    if (!(due >= 1.0f)) return 0;  // also a NaN, which no integer can hold
    return due >= static_cast<float>(kMaxPerksPerLevelUp) ? kMaxPerksPerLevelUp : static_cast<int32_t>(due);
}

void ModifyPerkPool_Hook(int8_t change) {
    uint8_t* count = PlayerPerkCount();
    if (change <= 0) {
        const int32_t s = static_cast<int32_t>(*count) + change;
        *count = static_cast<uint8_t>(s >= 0 ? s : 0);
        return;
    }
    // A positive change is the game's own perk grant for a level-up: the table decides instead.
    // The carried-over fraction is not kept anywhere: it is the one the table in use gives for this
    // level, so after a reload it is the new table's, as if that table had been there from level 1.
    const int32_t total =
        static_cast<int32_t>(*count) + PerksForLevelUp(SettingsInUse().PerksAtLevelUp, PlayerCharacterLevel());
    *count = static_cast<uint8_t>(total > kMaxPerkCount ? kMaxPerkCount : total);
}

AttributeLevelUp AttributeForLevelUp(const SettingsRecord& s, int32_t attribute, uint32_t level) {
    const LevelTable<uint32_t>* gain = nullptr;
    const LevelTable<uint32_t>* carry = nullptr;
    switch (attribute) {
        case 24: gain = &s.HealthAtLevelUp; carry = &s.CarryWeightAtHealthLevelUp; break;
        case 25: gain = &s.MagickaAtLevelUp; carry = &s.CarryWeightAtMagickaLevelUp; break;
        case 26: gain = &s.StaminaAtLevelUp; carry = &s.CarryWeightAtStaminaLevelUp; break;
        default: break;
    }
    // Not one of the three attributes: the game's own level-up amounts.
    if (!gain) return {5, 10.0f};
    return {GetValueAtLevel(*gain, level), static_cast<float>(GetValueAtLevel(*carry, level))};
}

uint64_t ImproveAttributeWhenLevelUp_Hook(void* levelUp, uint8_t v) {
    GameSetting* amount = LookupGameSetting("iAVDhmsLevelUp");
    GameSetting* carryWeight = LookupGameSetting("fLevelUpCarryWeightMod");
    if (amount && carryWeight) {
        const int32_t attribute =
            *reinterpret_cast<const int32_t*>(static_cast<const char*>(levelUp) + GameLayout::kLevelUpAttribute);
        const AttributeLevelUp gain = AttributeForLevelUp(SettingsInUse(), attribute, PlayerCharacterLevel());
        amount->value.u = gain.points;
        carryWeight->value.f = gain.carryWeight;
    }
    return ImproveAttributeWhenLevelUp_Unpatched(levelUp, v);
}
