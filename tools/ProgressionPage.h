#pragma once
// talvane-check --html: the settings in effect as one self-contained page of curves (inline SVG,
// no script, nothing fetched), each drawn beside the game's own rule and followed by its numbers.
// Every number comes from the plugin's own rule and table functions; the page's bytes depend only
// on the settings and the names given, so the native and the Windows program write the same page.
#include <cstdint>
#include <string>
#include <vector>

#include "config/Settings.h"

// The game's own values that the page compares with, and that its totals start from: the game's
// defaults, as a new character of a race without attribute bonuses has them.
namespace GameDefaults {
constexpr uint32_t kSkillCap = 100;                 // where skill experience stops, and the formulas' limit
constexpr int32_t kPerksPerLevelUp = 1;
constexpr uint32_t kAttributePerLevelUp = 10;       // "iAVDhmsLevelUp"
constexpr uint32_t kCarryWeightPerStaminaLevelUp = 5;  // "fLevelUpCarryWeightMod", stamina level-ups only
constexpr uint32_t kStartAttribute = 100;           // health, magicka and stamina at level 1
constexpr uint32_t kStartCarryWeight = 300;
}  // namespace GameDefaults

// One line naming the game values above; the text report prints it, and the page shows the same.
std::string AssumedGameValues();

struct PageSources {
    std::string release;     // Talvane's version
    std::string iniPath;     // as the player named it
    std::string customPath;
    std::string customState;  // "read, its keys override", "none", ... as the text report says it
    std::vector<std::string> warnings;  // as the text report prints them
};

std::string ProgressionPage(const SettingsRecord& settings, const PageSources& sources);

// The highest skill level drawn: caps above it are drawn to it (and said on the page).
constexpr uint32_t kMaxSkillLevelDrawn = 1000;

// A number with a fixed count of decimals, rounded half away from zero, from IEEE arithmetic alone
// (no printf, no libm beyond exact rounding), so both builds write the same digits.
std::string FormatFixed(double value, int decimals);
// FormatFixed without trailing zeros (and without a trailing point).
std::string FormatNumber(double value, int maxDecimals);
// Text for an HTML element or a quoted attribute.
std::string EscapeHtml(const std::string& text);
