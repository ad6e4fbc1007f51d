// The per-key fallback and the level-1 entry of every level table that loading fills: the seven
// character-level sections and the 72 per-skill sections, each with values of its own, so that a
// section read into another table, or a table given another's fallback, shows.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using config_test::ConfigTest;

using Entries = std::map<uint32_t, double>;

template <typename T>
Entries EntriesOf(const LevelTable<T>& table) {
    Entries e;
    for (const auto& kv : table.Entries()) e[kv.first] = kv.second;
    return e;
}

struct LevelSection {
    std::string name;
    std::function<Entries(const SettingsRecord&)> table;
    // A value that is not a number reads as this: the table's per-key default for integers;
    // for floats the text's leading number, which is none.
    double notANumber;
    double level1;  // the entry loading adds when the file has no level 1
};

const char* const kSkills[kSkillCount] = {
    "OneHanded",  "TwoHanded",  "Marksman",    "Block",       "Smithing",    "HeavyArmor",
    "LightArmor", "Pickpocket", "LockPicking", "Sneak",       "Alchemy",     "SpeechCraft",
    "Alteration", "Conjuration", "Destruction", "Illusion",   "Restoration", "Enchanting"};

std::vector<LevelSection> AllLevelSections() {
    std::vector<LevelSection> rows = {
        {"PerksAtLevelUp", [](const SettingsRecord& s) { return EntriesOf(s.PerksAtLevelUp); }, 0.0, 1.0},
        {"HealthAtLevelUp", [](const SettingsRecord& s) { return EntriesOf(s.HealthAtLevelUp); }, 10, 10},
        {"MagickaAtLevelUp", [](const SettingsRecord& s) { return EntriesOf(s.MagickaAtLevelUp); }, 10, 10},
        {"StaminaAtLevelUp", [](const SettingsRecord& s) { return EntriesOf(s.StaminaAtLevelUp); }, 10, 10},
        {"CarryWeightAtHealthLevelUp",
         [](const SettingsRecord& s) { return EntriesOf(s.CarryWeightAtHealthLevelUp); }, 5, 0},
        {"CarryWeightAtStaminaLevelUp",
         [](const SettingsRecord& s) { return EntriesOf(s.CarryWeightAtStaminaLevelUp); }, 5, 5},
        {"CarryWeightAtMagickaLevelUp",
         [](const SettingsRecord& s) { return EntriesOf(s.CarryWeightAtMagickaLevelUp); }, 5, 0},
    };
    using Family = std::array<LevelTable<float>, kSkillCount> SettingsRecord::*;
    const struct {
        const char* prefix;
        Family family;
    } families[] = {
        {"SkillExpGainMults\\CharacterLevel\\", &SettingsRecord::SkillExpGainMultsByCharacterLevel},
        {"SkillExpGainMults\\BaseSkillLevel\\", &SettingsRecord::SkillExpGainMultsByBaseSkillLevel},
        {"LevelSkillExpMults\\CharacterLevel\\", &SettingsRecord::LevelSkillExpMultsByCharacterLevel},
        {"LevelSkillExpMults\\BaseSkillLevel\\", &SettingsRecord::LevelSkillExpMultsByBaseSkillLevel},
    };
    for (const auto& f : families) {
        for (uint32_t i = 0; i < kSkillCount; ++i) {
            const Family family = f.family;
            rows.push_back({std::string(f.prefix) + kSkills[i],
                            [family, i](const SettingsRecord& s) { return EntriesOf((s.*family)[i]); }, 0.0, 1.0});
        }
    }
    return rows;
}

// A value of its own for row r and key k; whole numbers, exact in either kind of table.
double Own(size_t r, int k) { return static_cast<double>(1000 * k + r); }

std::string FileWith(const std::vector<LevelSection>& rows, const std::function<std::string(size_t)>& body) {
    std::string text = "[General]\r\nVersion = 4\r\n";
    for (size_t r = 0; r < rows.size(); ++r) text += "[" + rows[r].name + "]\r\n" + body(r);
    return text;
}

TEST_F(ConfigTest, EveryLevelTableFallsBackPerKeyAndGetsItsLevel1Entry) {
    const std::vector<LevelSection> rows = AllLevelSections();
    ASSERT_EQ(rows.size(), 7u + 4 * kSkillCount);
    const auto key = [](int k, double v) { return std::to_string(k) + " = " + std::to_string(static_cast<long>(v)) + "\r\n"; };
    const struct {
        const char* what;
        std::function<std::string(size_t)> body;
        std::function<Entries(const LevelSection&, size_t)> expected;
    } files[] = {
        {"no level 1, one key not a number",
         [&](size_t r) { return "10 = none\r\n" + key(20, Own(r, 20)); },
         [](const LevelSection& row, size_t r) {
             return Entries{{1, row.level1}, {10, row.notANumber}, {20, Own(r, 20)}};
         }},
        {"the file's level 1",
         [&](size_t r) { return key(1, Own(r, 1)) + key(30, Own(r, 30)); },
         [](const LevelSection&, size_t r) { return Entries{{1, Own(r, 1)}, {30, Own(r, 30)}}; }},
        {"sections absent", nullptr, [](const LevelSection& row, size_t) { return Entries{{1, row.level1}}; }},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, f.body ? FileWith(rows, f.body) : "[General]\r\nVersion = 4\r\n"));
        for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r].table(s), f.expected(rows[r], r)) << rows[r].name;
    }
}

}  // namespace
