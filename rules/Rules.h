#pragma once
// The skill rules: plain functions called from the patch stubs and from game code, with the game's
// x64 calling convention in the Windows build. A rule that replaces a whole game function has
// exactly that function's argument list.
#include <atomic>
#include <cstdint>
#include <mutex>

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

// Level-up rewards. The game passes one level-up's perks as a signed byte, so a table that asks
// for more is held to what that byte can say in the giving direction; the perk count itself is
// one unsigned byte.
constexpr int32_t kMaxPerksPerLevelUp = 127;
constexpr int32_t kMaxPerkCount = 255;
float AccumulatedFraction(const LevelTable<float>& table, uint32_t level);
void ModifyPerkPool_Hook(int8_t change);
uint64_t ImproveAttributeWhenLevelUp_Hook(void* levelUp, uint8_t v);

// Legendary skills (Talvane only).
#if !TALVANE_AE
bool CheckConditionForLegendarySkill_Hook(void* ignored, uint32_t id);
bool HideLegendaryButton_Hook(uint32_t id);
void ExecuteLegendarySkill_Hook(float x, uint32_t id);

// A float taken from a source once and kept for the life of the object. Callers that race into
// the first Capture agree on one value: one reads the source, the others wait for it.
class CapturedFloat {
public:
    float Capture(const float& source) {
        if (!m_captured.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_captured.load(std::memory_order_relaxed)) {
                m_value = source;
                m_captured.store(true, std::memory_order_release);
            }
        }
        return m_value;
    }
    bool IsCaptured() const { return m_captured.load(std::memory_order_acquire); }
    float Value() const { return m_value; }

private:
    std::atomic<bool> m_captured{false};
    std::mutex m_lock;
    float m_value = 0.0f;
};

// The game's own "fLegendarySkillResetValue", as the first legendary reset that found it saw it.
extern CapturedFloat DefaultLegendaryResetValue;

// The body of ExecuteLegendarySkill_Hook once the setting is found: captures the default into
// `captured` and writes the reset level into `setting`, which it also returns.
float ApplyLegendaryReset(CapturedFloat& captured, GameSetting& setting, float x, uint32_t id);
#endif

// --- the rules' arithmetic on a given settings record ---------------------------------------------
// The hooks above apply these to the settings in effect and the game's current values; talvane-check
// draws its curves with them, so that what it shows is what the game gets.

// The factor that ImprovePlayerSkillPoints_Hook applies to a skill-experience grant of SkillIndex
// index at a skill-level key and a character level: (by skill level * flat) * by character level;
// given the grant's amount, the amount that the game gets.
float SkillExpMultiplier(const SettingsRecord& s, uint32_t index, uint32_t skillLevelKey, uint32_t characterLevel,
                         float amount = 1.0f);
// The character experience that a level-up of SkillIndex index credits, for the game's amount exp.
float LevelExpFromSkillLevelUp(const SettingsRecord& s, uint32_t index, float exp, uint32_t skillLevelKey,
                               uint32_t characterLevel);
// The perks that one level-up to the character level grants, the carried-over fraction included.
int32_t PerksForLevelUp(const LevelTable<float>& perks, uint32_t level);
// What a level-up to the character level gives when the player chooses the attribute (actor-value
// id 24 health, 25 magicka, 26 stamina): the attribute's points and the carry weight. Another id
// gets the game's own amounts.
struct AttributeLevelUp {
    uint32_t points;
    float carryWeight;
};
AttributeLevelUp AttributeForLevelUp(const SettingsRecord& s, int32_t attribute, uint32_t level);

// --- shared by the rules -------------------------------------------------------------------------
// ((a * b) * c) * d in single precision, the order in which the experience rules multiply. Every
// factor that the settings hold is finite, but their product can pass the float range, and then
// the game would keep an infinity, or after a factor of 0 a NaN, in the skill's progress or the
// character's experience, and so in the saved game. Where the inputs are finite and the float
// product is not, the product is taken in double, which no product of four floats passes, and held
// to the largest float of its sign.
float ExperienceProduct(float a, float b, float c, float d = 1.0f);

// A skill level as a table key: truncated toward zero to a 64-bit integer, of which the low 32
// bits count. A value with no 64-bit integer (NaN, out of range) gives the x64 conversion's
// "indefinite" result, whose low 32 bits are 0.
uint32_t SkillLevelKey(float level);
// The player's base level of a skill (read from the game on every call).
float PlayerBaseSkill(uint32_t id);
// The player's character level, zero-extended.
uint32_t PlayerCharacterLevel();
