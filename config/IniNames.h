#pragma once
// Names of Talvane.ini's sections and keys, shared by the loader and the writer so that the two
// can never disagree on a spelling.
#include <cstdint>
#include <string>

#include "config/Settings.h"

namespace ini {

constexpr const char* kGeneral = "General";
constexpr const char* kVersion = "Version";
constexpr const char* kAuthor = "Author";
constexpr const char* kDefaultAuthor = "Orvik";

constexpr const char* kSkillCaps = "SkillCaps";
constexpr const char* kSkillFormulaCaps = "SkillFormulaCaps";
constexpr const char* kSkillExpGainMults = "SkillExpGainMults";
constexpr const char* kLevelSkillExpMults = "LevelSkillExpMults";

// Prefixes of the 72 per-skill level sections; the skill name completes them.
constexpr const char* kSkillExpGainMultsByCharacterLevel = "SkillExpGainMults\\CharacterLevel\\";
constexpr const char* kSkillExpGainMultsByBaseSkillLevel = "SkillExpGainMults\\BaseSkillLevel\\";
constexpr const char* kLevelSkillExpMultsByCharacterLevel = "LevelSkillExpMults\\CharacterLevel\\";
constexpr const char* kLevelSkillExpMultsByBaseSkillLevel = "LevelSkillExpMults\\BaseSkillLevel\\";

constexpr const char* kPerksAtLevelUp = "PerksAtLevelUp";
constexpr const char* kHealthAtLevelUp = "HealthAtLevelUp";
constexpr const char* kMagickaAtLevelUp = "MagickaAtLevelUp";
constexpr const char* kStaminaAtLevelUp = "StaminaAtLevelUp";
constexpr const char* kCarryWeightAtHealthLevelUp = "CarryWeightAtHealthLevelUp";
constexpr const char* kCarryWeightAtMagickaLevelUp = "CarryWeightAtMagickaLevelUp";
constexpr const char* kCarryWeightAtStaminaLevelUp = "CarryWeightAtStaminaLevelUp";

constexpr const char* kLegendarySkill = "LegendarySkill";
constexpr const char* kLegendaryKeepSkillLevel = "bLegendaryKeepSkillLevel";
constexpr const char* kHideLegendaryButton = "bHideLegendaryButton";
constexpr const char* kSkillLevelEnableLegendary = "iSkillLevelEnableLegendary";
constexpr const char* kSkillLevelAfterLegendary = "iSkillLevelAfterLegendary";

// "iOneHanded" .. "iEnchanting" and "fOneHanded" .. "fEnchanting", in SkillIndex order.
extern const char* const kIntegerKeys[kSkillCount];
extern const char* const kFloatKeys[kSkillCount];

inline std::string SkillSection(const char* prefix, uint32_t index) {
    return std::string(prefix) + kSkillNames[index];
}

}  // namespace ini
