#pragma once
// The plugin's whole configuration in memory: records filled from Talvane.ini (and
// Talvane_custom.ini over it), each one read-only once the rules can see it.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

constexpr int32_t kConfigVersion = 4;
constexpr uint32_t kSkillCount = 18;

// Skill names in SkillIndex order (0 OneHanded .. 17 Enchanting); actor-value id = index + 6.
extern const char* const kSkillNames[kSkillCount];

// One value per SkillIndex. Loading stores all 18, so the table is a plain array; an index above
// 17 reads 0, and reading never changes the table. The in-range read is one array index: the rule
// hot paths depend on that.
template <typename T>
class SkillTable {
public:
    T operator[](uint32_t index) const { return index < kSkillCount ? m_values[index] : T(0); }
    void Set(uint32_t index, T value) {
        if (index < kSkillCount) m_values[index] = value;
    }

private:
    std::array<T, kSkillCount> m_values{};
};

// Ascending map from an unsigned 32-bit level to a value. Insertion keeps an entry that is
// already there: the first value stored for a level wins.
template <typename T>
class LevelTable {
public:
    using Map = std::map<uint32_t, T>;
    void Insert(uint32_t level, T value) { m_entries.emplace(level, value); }
    // Replaces the level's value: a player's own overrides win over the file they override.
    void Set(uint32_t level, T value) { m_entries[level] = value; }
    const Map& Entries() const { return m_entries; }
    bool Empty() const { return m_entries.empty(); }
    void Clear() { m_entries.clear(); }

private:
    Map m_entries;
};

// Closest-lower-level lookup: the value of the greatest key <= level, or 0 when there is none.
template <typename T>
T GetValueAtLevel(const LevelTable<T>& table, uint32_t level) {
    const auto& m = table.Entries();
    auto it = m.upper_bound(level);
    if (it == m.begin()) return T(0);
    return std::prev(it)->second;
}

struct SettingsRecord {
    int32_t Version = 0;
    std::string Author;
    bool bLegendaryKeepSkillLevel = false;
    bool bHideLegendaryButton = false;
    uint32_t iSkillLevelEnableLegendary = 0;
    uint32_t iSkillLevelAfterLegendary = 0;
    SkillTable<uint32_t> SkillCaps;
    SkillTable<uint32_t> SkillFormulaCaps;
    SkillTable<float> SkillExpGainMults;
    SkillTable<float> LevelSkillExpMults;
    LevelTable<float> PerksAtLevelUp;
    LevelTable<uint32_t> HealthAtLevelUp;
    LevelTable<uint32_t> MagickaAtLevelUp;
    LevelTable<uint32_t> StaminaAtLevelUp;
    LevelTable<uint32_t> CarryWeightAtHealthLevelUp;
    LevelTable<uint32_t> CarryWeightAtMagickaLevelUp;
    LevelTable<uint32_t> CarryWeightAtStaminaLevelUp;
    std::array<LevelTable<float>, kSkillCount> SkillExpGainMultsByBaseSkillLevel;
    std::array<LevelTable<float>, kSkillCount> SkillExpGainMultsByCharacterLevel;
    std::array<LevelTable<float>, kSkillCount> LevelSkillExpMultsByBaseSkillLevel;
    std::array<LevelTable<float>, kSkillCount> LevelSkillExpMultsByCharacterLevel;
};

// Start-up's record: filled once by the loader before any patch is live.
extern SettingsRecord Settings;

// The record the rules use: start-up's until a reload publishes a new one. A rule takes it once
// per call and uses only that record for the whole call, so it never sees half of one file and
// half of another. A published record is never changed and never freed: a reader may still hold
// it, and without a lock there is no knowing when it lets go.
extern std::atomic<const SettingsRecord*> g_settingsInUse;
static_assert(std::atomic<const SettingsRecord*>::is_always_lock_free,
              "the rules read the settings without taking a lock");

inline const SettingsRecord& SettingsInUse() { return *g_settingsInUse.load(std::memory_order_acquire); }

// Makes a record that is complete and will never change again the one in use.
void PublishSettings(const SettingsRecord& settings);
// Keeps a reloaded record for the life of the process and makes it the one in use.
const SettingsRecord& PublishNewSettings(SettingsRecord&& settings);

// How many of the values that the rules read differ between two records: each skill's slot of a
// per-skill table, each level of a level table that only one has or that differs, each
// legendary option. Version and Author are not among them.
uint32_t CountChangedValues(const SettingsRecord& a, const SettingsRecord& b);
