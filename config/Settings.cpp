/*
 * Keeps the settings the rules read and lets a reload replace them while rules are running. The
 * pointer in use starts at the start-up record; a reload moves its record into a heap node, links
 * that node into a list and only then switches the pointer to it. Comparing two records is
 * separate from that path: it sums small per-table counts and changes neither record.
 */
#include "config/Settings.h"

#include "config/IniNames.h"

// Position carries the meaning: entry 8, LockPicking, is actor value 14, and both key tables below
// must hold the same skill at the same position.
const char* const kSkillNames[kSkillCount] = {
    "OneHanded", "TwoHanded",  "Marksman",    "Block",       "Smithing",    "HeavyArmor",
    "LightArmor", "Pickpocket", "LockPicking", "Sneak",       "Alchemy",     "SpeechCraft",
    "Alteration", "Conjuration", "Destruction", "Illusion",   "Restoration", "Enchanting",
};

namespace ini {

const char* const kIntegerKeys[kSkillCount] = {
    "iOneHanded",  "iTwoHanded",   "iMarksman",    "iBlock",     "iSmithing",    "iHeavyArmor",
    "iLightArmor", "iPickpocket",  "iLockPicking", "iSneak",     "iAlchemy",     "iSpeechCraft",
    "iAlteration", "iConjuration", "iDestruction", "iIllusion",  "iRestoration", "iEnchanting",
};

const char* const kFloatKeys[kSkillCount] = {
    "fOneHanded",  "fTwoHanded",   "fMarksman",    "fBlock",     "fSmithing",    "fHeavyArmor",
    "fLightArmor", "fPickpocket",  "fLockPicking", "fSneak",     "fAlchemy",     "fSpeechCraft",
    "fAlteration", "fConjuration", "fDestruction", "fIllusion",  "fRestoration", "fEnchanting",
};

}  // namespace ini

SettingsRecord Settings;

// Starts at the address of a static object, so a load never yields null, even before the first
// publish.
std::atomic<const SettingsRecord*> g_settingsInUse{&Settings};

namespace {

// Every record a reload published, newest first: kept reachable until the process ends.
struct RetainedSettings {
    SettingsRecord settings;
    const RetainedSettings* older;
};
const RetainedSettings* g_retained = nullptr;

template <typename T>
uint32_t Changed(const SkillTable<T>& a, const SkillTable<T>& b) {
    // Each comparison adds 0 or 1. A float NaN differs even from itself, so such a slot counts as
    // changed.
    uint32_t n = 0;
    for (uint32_t i = 0; i < kSkillCount; ++i) n += a[i] != b[i];
    return n;
}

// Both tables walked in key order side by side.
template <typename T>
uint32_t Changed(const LevelTable<T>& a, const LevelTable<T>& b) {
    uint32_t n = 0;
    auto i = a.Entries().begin(), j = b.Entries().begin();
    const auto iEnd = a.Entries().end(), jEnd = b.Entries().end();
    // With levels {1, 5} against {1, 7} and equal values at 1, level 5 and then level 7 are each
    // counted as present on one side only: 2.
    while (i != iEnd || j != jEnd) {
        // The end tests come first so that neither iterator is dereferenced past its table.
        if (j == jEnd || (i != iEnd && i->first < j->first)) {
            ++n, ++i;
        } else if (i == iEnd || j->first < i->first) {
            ++n, ++j;
        } else {
            n += i->second != j->second;
            ++i, ++j;
        }
    }
    return n;
}

// Must follow the LevelTable overload, which the call in the loop has to find.
template <typename T>
uint32_t Changed(const std::array<LevelTable<T>, kSkillCount>& a, const std::array<LevelTable<T>, kSkillCount>& b) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kSkillCount; ++i) n += Changed(a[i], b[i]);
    return n;
}

}  // namespace

// Release pairs with the acquire in SettingsInUse: a rule that sees the new pointer also sees the
// filled record.
void PublishSettings(const SettingsRecord& settings) { g_settingsInUse.store(&settings, std::memory_order_release); }

const SettingsRecord& PublishNewSettings(SettingsRecord&& settings) {
    // Reloads are serialised by their caller; only the rules read concurrently, and they never
    // look at this list.
    g_retained = new RetainedSettings{std::move(settings), g_retained};
    // Publishes the node's record, not the argument, which has been moved from and may not outlive
    // the call.
    PublishSettings(g_retained->settings);
    return g_retained->settings;
}

// Compares stored entries, not lookup results: {1: 2} against {1: 2, 5: 2} counts 1 although every
// level reads the same. A field added to the record needs its own term here.
uint32_t CountChangedValues(const SettingsRecord& a, const SettingsRecord& b) {
    return (a.bLegendaryKeepSkillLevel != b.bLegendaryKeepSkillLevel) +
           (a.bHideLegendaryButton != b.bHideLegendaryButton) +
           (a.iSkillLevelEnableLegendary != b.iSkillLevelEnableLegendary) +
           (a.iSkillLevelAfterLegendary != b.iSkillLevelAfterLegendary) + Changed(a.SkillCaps, b.SkillCaps) +
           Changed(a.SkillFormulaCaps, b.SkillFormulaCaps) + Changed(a.SkillExpGainMults, b.SkillExpGainMults) +
           Changed(a.LevelSkillExpMults, b.LevelSkillExpMults) + Changed(a.PerksAtLevelUp, b.PerksAtLevelUp) +
           Changed(a.HealthAtLevelUp, b.HealthAtLevelUp) + Changed(a.MagickaAtLevelUp, b.MagickaAtLevelUp) +
           Changed(a.StaminaAtLevelUp, b.StaminaAtLevelUp) +
           Changed(a.CarryWeightAtHealthLevelUp, b.CarryWeightAtHealthLevelUp) +
           Changed(a.CarryWeightAtMagickaLevelUp, b.CarryWeightAtMagickaLevelUp) +
           Changed(a.CarryWeightAtStaminaLevelUp, b.CarryWeightAtStaminaLevelUp) +
           Changed(a.SkillExpGainMultsByBaseSkillLevel, b.SkillExpGainMultsByBaseSkillLevel) +
           Changed(a.SkillExpGainMultsByCharacterLevel, b.SkillExpGainMultsByCharacterLevel) +
           Changed(a.LevelSkillExpMultsByBaseSkillLevel, b.LevelSkillExpMultsByBaseSkillLevel) +
           Changed(a.LevelSkillExpMultsByCharacterLevel, b.LevelSkillExpMultsByCharacterLevel);
}
