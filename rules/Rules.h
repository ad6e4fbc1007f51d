#pragma once
// The skill rules: plain functions called from the patch stubs and from game code, with the game's
// x64 calling convention in the Windows build. A rule that replaces a whole game function has
// exactly that function's argument list.
#include <cstdint>

#include "address/GameItems.h"
#include "config/Settings.h"

// Skill caps and formula caps.
float GetSkillCap_Hook(uint32_t id);
#if TALVANE_AE
float GetEffectiveSkillLevel_Hook(uint32_t id, float value);
#else
float GetCurrentActorValue_Hook(void* owner, uint32_t id);
#endif

// Skill experience.
void ImprovePlayerSkillPoints_Hook(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5, uint8_t a6,
                                   bool a7);
#if !TALVANE_AE
void RaiseSkillLevel_Hook(void* player, uint32_t id, uint32_t count);
float EnchantingCost_Hook(float base, float skill);
#endif

// Player experience from a skill level-up: x is the skill level (Talvane) or the game's amount
// (TalvaneAE).
float ImproveLevelExpBySkillLevel_Hook(float x, uint32_t id);

// Level-up rewards.
float AccumulatedFraction(const LevelTable<float>& table, uint32_t level);
void ModifyPerkPool_Hook(int8_t change);
uint64_t ImproveAttributeWhenLevelUp_Hook(void* levelUp, uint8_t v);

// Legendary skills (Talvane only).
#if !TALVANE_AE
bool CheckConditionForLegendarySkill_Hook(void* ignored, uint32_t id);
bool HideLegendaryButton_Hook(uint32_t id);
void ExecuteLegendarySkill_Hook(float x, uint32_t id);
#endif
