// Talvane_custom.ini as a layer over Talvane.ini, key by key over every key of every section: a
// key the custom file holds wins, every other keeps Talvane.ini's value; level tables merge entry
// by entry. A custom file that can't be read changes nothing but the log.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "config/IniNames.h"
#include "config_test_support.h"

namespace {

using config_test::ConfigTest;
using config_test::ReadFile;
using config_test::RunLoader;
using config_test::WriteFile;
using Lines = std::vector<std::string>;
using Values = std::map<std::string, std::string>;  // "section/key" (a level for level tables) -> value

std::string Text(float v) { return FormatText("%g", static_cast<double>(v)); }
std::string Text(uint32_t v) { return std::to_string(v); }
std::string Text(bool v) { return v ? "true" : "false"; }

template <typename T>
void AddTable(Values& out, const std::string& section, const LevelTable<T>& table) {
    for (const auto& [level, value] : table.Entries()) out[section + "/" + std::to_string(level)] = Text(value);
}

// Every value of a record, named as the file names it.
Values Flatten(const SettingsRecord& s) {
    Values out;
    out["General/Version"] = std::to_string(s.Version);
    out["General/Author"] = s.Author;
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        out[std::string(ini::kSkillCaps) + "/" + ini::kIntegerKeys[i]] = Text(s.SkillCaps[i]);
        out[std::string(ini::kSkillFormulaCaps) + "/" + ini::kIntegerKeys[i]] = Text(s.SkillFormulaCaps[i]);
        out[std::string(ini::kSkillExpGainMults) + "/" + ini::kFloatKeys[i]] = Text(s.SkillExpGainMults[i]);
        out[std::string(ini::kLevelSkillExpMults) + "/" + ini::kFloatKeys[i]] = Text(s.LevelSkillExpMults[i]);
        AddTable(out, ini::SkillSection(ini::kSkillExpGainMultsByCharacterLevel, i),
                 s.SkillExpGainMultsByCharacterLevel[i]);
        AddTable(out, ini::SkillSection(ini::kSkillExpGainMultsByBaseSkillLevel, i),
                 s.SkillExpGainMultsByBaseSkillLevel[i]);
        AddTable(out, ini::SkillSection(ini::kLevelSkillExpMultsByCharacterLevel, i),
                 s.LevelSkillExpMultsByCharacterLevel[i]);
        AddTable(out, ini::SkillSection(ini::kLevelSkillExpMultsByBaseSkillLevel, i),
                 s.LevelSkillExpMultsByBaseSkillLevel[i]);
    }
    AddTable(out, ini::kPerksAtLevelUp, s.PerksAtLevelUp);
    AddTable(out, ini::kHealthAtLevelUp, s.HealthAtLevelUp);
    AddTable(out, ini::kMagickaAtLevelUp, s.MagickaAtLevelUp);
    AddTable(out, ini::kStaminaAtLevelUp, s.StaminaAtLevelUp);
    AddTable(out, ini::kCarryWeightAtHealthLevelUp, s.CarryWeightAtHealthLevelUp);
    AddTable(out, ini::kCarryWeightAtMagickaLevelUp, s.CarryWeightAtMagickaLevelUp);
    AddTable(out, ini::kCarryWeightAtStaminaLevelUp, s.CarryWeightAtStaminaLevelUp);
    const std::string legendary = std::string(ini::kLegendarySkill) + "/";
    out[legendary + ini::kLegendaryKeepSkillLevel] = Text(s.bLegendaryKeepSkillLevel);
    out[legendary + ini::kHideLegendaryButton] = Text(s.bHideLegendaryButton);
    out[legendary + ini::kSkillLevelEnableLegendary] = Text(s.iSkillLevelEnableLegendary);
    out[legendary + ini::kSkillLevelAfterLegendary] = Text(s.iSkillLevelAfterLegendary);
    return out;
}

// One key of the file: the lines it takes in Talvane.ini and in the custom file, and the values in
// effect with each. A level table is one row: Talvane.ini holds levels 1 and 10, the custom file
// levels 10 and 20.
struct Row {
    std::string section;
    std::vector<std::pair<std::string, std::string>> main, custom;  // key = value lines
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto plain = [&](const std::string& section, const std::string& key, std::string main, std::string custom) {
        rows.push_back({section, {{key, main}}, {{key, custom}}});
    };
    int n = 0;
    // Perks stay few enough for the game's perk count to hold them all by level 100.
    auto table = [&](const std::string& section, bool floats, bool fewPerks = false) {
        ++n;
        auto v = [&](int k) {
            if (fewPerks) return Text(0.5f + 0.25f * k);
            return floats ? Text(0.25f * (n % 16) + 0.5f * k) : std::to_string(n + 20 * k);
        };
        rows.push_back({section, {{"1", v(1)}, {"10", v(2)}}, {{"10", v(3)}, {"20", v(4)}}});
    };
    plain(ini::kGeneral, ini::kAuthor, "Main author", "Custom author");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        plain(ini::kSkillCaps, ini::kIntegerKeys[i], std::to_string(110 + i), std::to_string(210 + i));
        plain(ini::kSkillFormulaCaps, ini::kIntegerKeys[i], std::to_string(130 + i), std::to_string(230 + i));
        plain(ini::kSkillExpGainMults, ini::kFloatKeys[i], Text(1.5f + 0.25f * i), Text(0.25f + 0.5f * i));
        plain(ini::kLevelSkillExpMults, ini::kFloatKeys[i], Text(2.5f + 0.25f * i), Text(0.75f + 0.5f * i));
    }
    for (const char* prefix : {ini::kSkillExpGainMultsByCharacterLevel, ini::kSkillExpGainMultsByBaseSkillLevel,
                               ini::kLevelSkillExpMultsByCharacterLevel, ini::kLevelSkillExpMultsByBaseSkillLevel}) {
        for (uint32_t i = 0; i < kSkillCount; ++i) table(ini::SkillSection(prefix, i), true);
    }
    table(ini::kPerksAtLevelUp, true, true);
    for (const char* section : {ini::kHealthAtLevelUp, ini::kMagickaAtLevelUp, ini::kStaminaAtLevelUp,
                                ini::kCarryWeightAtHealthLevelUp, ini::kCarryWeightAtMagickaLevelUp,
                                ini::kCarryWeightAtStaminaLevelUp}) {
        table(section, false);
    }
    plain(ini::kLegendarySkill, ini::kLegendaryKeepSkillLevel, "true", "false");
    plain(ini::kLegendarySkill, ini::kHideLegendaryButton, "false", "true");
    plain(ini::kLegendarySkill, ini::kSkillLevelEnableLegendary, "90", "80");
    plain(ini::kLegendarySkill, ini::kSkillLevelAfterLegendary, "15", "25");
    return rows;
}

// A file holding the rows' lines, section by section.
std::string File(const std::vector<const Row*>& rows, bool custom) {
    std::map<std::string, std::string> sections;
    std::vector<std::string> order;
    for (const Row* row : rows) {
        if (!sections.count(row->section)) order.push_back(row->section);
        for (const auto& [key, value] : custom ? row->custom : row->main) {
            sections[row->section] += key + " = " + value + "\r\n";
        }
    }
    std::string text = custom ? "" : "[General]\r\nVersion = 4\r\n";
    for (const std::string& section : order) {
        text += (section == ini::kGeneral && !custom ? "" : "[" + section + "]\r\n") + sections[section];
    }
    return text;
}

Values Expected(const Values& mainOnly, const Row& row) {
    Values v = mainOnly;
    for (const auto& [key, value] : row.custom) v[row.section + "/" + key] = value;
    return v;
}

// The warnings, but for TalvaneAE.dll's word that it doesn't use the legendary settings: that is
// said of every non-default legendary value, and the rows give each one.
Lines Warnings(const Lines& log) {
    Lines out;
    for (const auto& line : log)
        if (line.rfind("Warning", 0) == 0 && line.find("has no effect on game runtime 1.6") == std::string::npos)
            out.push_back(line);
    return out;
}

class CustomLayerTest : public ConfigTest {
protected:
    std::string CustomPath() const { return Path("Talvane_custom.ini"); }

    Values Load() {
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        SettingsRecord s;
        EXPECT_TRUE(RunLoader(s, IniPath()));
        return Flatten(s);
    }

    // Talvane.ini with every row's lines, and what it gives with no custom file.
    Values WriteMain(const std::vector<Row>& rows) {
        std::vector<const Row*> all;
        for (const Row& row : rows) all.push_back(&row);
        main_ = File(all, false);
        WriteFile(IniPath(), main_);
        const Values values = Load();
        EXPECT_EQ(Warnings(LogLines()), Lines{});
        for (const Row& row : rows) {
            for (const auto& [key, value] : row.main) {
                EXPECT_EQ(values.at(row.section + "/" + key), value) << "Talvane.ini's own value";
            }
        }
        return values;
    }

    std::string main_;
};

TEST_F(CustomLayerTest, EachKeyOfTheCustomFileWinsAndNoOtherChanges) {
    const std::vector<Row> rows = Rows();
    const Values mainOnly = WriteMain(rows);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section + "/" + row.custom.front().first);
        WriteFile(CustomPath(), File({&row}, true));
        const Values values = Load();
        const Values expected = Expected(mainOnly, row);
        // Only what differs, so that a failure names the keys.
        for (const auto& [key, value] : expected) {
            const auto got = values.find(key);
            EXPECT_TRUE(got != values.end() && got->second == value)
                << key << " is " << (got == values.end() ? "missing" : got->second) << ", expected " << value;
        }
        EXPECT_EQ(values.size(), expected.size());
        EXPECT_EQ(Warnings(LogLines()), Lines{});
        EXPECT_EQ(ReadFile(IniPath()), main_) << "Talvane.ini is never rewritten from the custom file";
    }

    // All of them at once.
    std::vector<const Row*> all;
    for (const Row& row : rows) all.push_back(&row);
    WriteFile(CustomPath(), File(all, true));
    Values expected = mainOnly;
    for (const Row& row : rows)
        for (const auto& [key, value] : row.custom) expected[row.section + "/" + key] = value;
    EXPECT_EQ(Load(), expected);
}


TEST_F(CustomLayerTest, CustomFileThatCantBeReadIsWarnedAboutAndChangesNothing) {
    const std::vector<Row> rows = Rows();
    const Values mainOnly = WriteMain(rows);
    const std::string custom = CustomPath();
    const std::string setsSmithing = "[SkillCaps]\r\niSmithing = 250\r\n";
    std::string utf16;  // the same text as UTF-16 without its byte-order mark
    for (char c : setsSmithing) utf16 += std::string(1, c) + '\0';

    // A folder of that name.
    ASSERT_EQ(mkdir(custom.c_str(), 0755), 0);
    EXPECT_EQ(Load(), mainOnly);
    EXPECT_EQ(Warnings(LogLines()),
              Lines{"Warning: can't read " + custom + " (errno:21): its settings are not used"});
    ASSERT_EQ(rmdir(custom.c_str()), 0);

    // Bytes that are no text: a picture's header, and UTF-16 without its mark.
    const struct {
        const char* what;
        std::string bytes;
        Lines warnings;
        std::string line;  // what the log says of the custom file
    } notText[] = {
        {"picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         {"Warning: Talvane_custom.ini holds a NUL byte in line 3: reading stopped there, the rest of the file is "
          "not used",
          "Warning: Talvane_custom.ini line 1: \"\x89PNG\" is not a setting (key = value) and is ignored",
          "Warning: Talvane_custom.ini line 2: \"\x1A\" is not a setting (key = value) and is ignored"},
         "Custom settings read from " + custom},
        {"UTF-16 without a mark", utf16,
         {"Warning: Talvane_custom.ini looks like UTF-16 text without a byte-order mark, which can't be read: save "
          "it as ANSI or UTF-8"},
         "Custom settings in " + custom + " can't be read as text: none of them is used"},
    };
    for (const auto& c : notText) {
        SCOPED_TRACE(c.what);
        WriteFile(custom, c.bytes);
        EXPECT_EQ(Load(), mainOnly);
        const Lines log = LogLines();
        EXPECT_EQ(Warnings(log), c.warnings);
        EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.line;
    }

    // No rights to read it.
    WriteFile(custom, setsSmithing);
    ASSERT_EQ(chmod(custom.c_str(), 0000), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    const std::string childLog = Path("child.log");
    const int status = config_test::RunLoaderUnprivileged(
        IniPath(), childLog, [&](const SettingsRecord& s) { return Flatten(s) == mainOnly; });
    if (status == 77) GTEST_SKIP() << "can't run a process without root's rights here";
    EXPECT_EQ(status, 0) << "Talvane.ini's values in effect";
    EXPECT_EQ(Warnings(SplitLines(ReadFile(childLog))),
              Lines{"Warning: can't read " + custom + " (errno:13): its settings are not used"});
}

}  // namespace
