// Fuzz target: Talvane.ini, and Talvane_custom.ini over it, read as the plugin reads them (both
// plugins' rules), with their warnings.
//
// Properties, for any input:
// - reading is deterministic: the same files give the same record and the same warnings, and
//   both plugins read the same values;
// - what the rules get is usable: every table has its level-1 entry and every factor is finite;
// - every warning is one line of the log, starting with "Warning:";
// - a Talvane_custom.ini that holds the text of Talvane.ini changes no value the rules read;
// - the rules' arithmetic on the record (what talvane-check draws) runs clean under UBSan;
// - the warnings' view of the file is SimpleIni's: every key that the document holds has the
//   line the warnings name for it, that line holds the key and the value SimpleIni keeps, and
//   every key the warnings place in a section is in the document there; and the keys that a
//   warning about a header without its ']' says are not used are in no section the loader reads.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "config/IniNames.h"
#include "rules/Rules.h"

namespace {

void CheckFinite(const char* what, float value) {
    if (!std::isfinite(value)) fuzz::Fail("a setting that the rules read is not finite", what);
}

template <typename T>
void CheckLevelTable(const char* what, const LevelTable<T>& table) {
    if (table.Entries().count(1) == 0) fuzz::Fail("a level table lacks level 1", what);
}

void CheckLevelTable(const char* what, const LevelTable<float>& table) {
    if (table.Entries().count(1) == 0) fuzz::Fail("a level table lacks level 1", what);
    for (const auto& entry : table.Entries()) CheckFinite(what, entry.second);
}

void CheckUsable(const SettingsRecord& s) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        CheckFinite("SkillExpGainMults", s.SkillExpGainMults[i]);
        CheckFinite("LevelSkillExpMults", s.LevelSkillExpMults[i]);
        CheckLevelTable("SkillExpGainMultsByBaseSkillLevel", s.SkillExpGainMultsByBaseSkillLevel[i]);
        CheckLevelTable("SkillExpGainMultsByCharacterLevel", s.SkillExpGainMultsByCharacterLevel[i]);
        CheckLevelTable("LevelSkillExpMultsByBaseSkillLevel", s.LevelSkillExpMultsByBaseSkillLevel[i]);
        CheckLevelTable("LevelSkillExpMultsByCharacterLevel", s.LevelSkillExpMultsByCharacterLevel[i]);
    }
    CheckLevelTable("PerksAtLevelUp", s.PerksAtLevelUp);
    CheckLevelTable("HealthAtLevelUp", s.HealthAtLevelUp);
    CheckLevelTable("MagickaAtLevelUp", s.MagickaAtLevelUp);
    CheckLevelTable("StaminaAtLevelUp", s.StaminaAtLevelUp);
    CheckLevelTable("CarryWeightAtHealthLevelUp", s.CarryWeightAtHealthLevelUp);
    CheckLevelTable("CarryWeightAtMagickaLevelUp", s.CarryWeightAtMagickaLevelUp);
    CheckLevelTable("CarryWeightAtStaminaLevelUp", s.CarryWeightAtStaminaLevelUp);
}

// The rules on the record, at the levels talvane-check shows and at each key of the tables.
void RunRules(const SettingsRecord& s) {
    volatile float sink = 0;
    for (uint32_t level : {0u, 1u, 2u, 50u, 100u, 101u, 4294967295u}) {
        sink = sink + static_cast<float>(PerksForLevelUp(s.PerksAtLevelUp, level));
        sink = sink + AccumulatedFraction(s.PerksAtLevelUp, level);
        for (int32_t attribute = 24; attribute <= 26; ++attribute) {
            sink = sink + AttributeForLevelUp(s, attribute, level).carryWeight;
        }
        for (uint32_t i = 0; i < kSkillCount; ++i) {
            sink = sink + SkillExpMultiplier(s, i, level, level, 10.0f);
            sink = sink + LevelExpFromSkillLevelUp(s, i, 10.0f, level, level);
        }
    }
    for (const auto& entry : s.PerksAtLevelUp.Entries()) {
        for (uint32_t level : {entry.first - 1, entry.first, entry.first + 1}) {
            sink = sink + static_cast<float>(PerksForLevelUp(s.PerksAtLevelUp, level));
        }
    }
}

std::string Lower(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The file's lines, as the warnings count them: ended by "\r\n", "\n" or a lone "\r".
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// The sections the loader reads, in lower case.
const std::set<std::string>& KnownSections() {
    static const std::set<std::string> known = [] {
        std::set<std::string> names;
        for (const char* name : {ini::kGeneral, ini::kSkillCaps, ini::kSkillFormulaCaps, ini::kSkillExpGainMults,
                                 ini::kLevelSkillExpMults, ini::kPerksAtLevelUp, ini::kHealthAtLevelUp,
                                 ini::kMagickaAtLevelUp, ini::kStaminaAtLevelUp, ini::kCarryWeightAtHealthLevelUp,
                                 ini::kCarryWeightAtMagickaLevelUp, ini::kCarryWeightAtStaminaLevelUp,
                                 ini::kLegendarySkill}) {
            names.insert(Lower(name));
        }
        for (const char* prefix : {ini::kSkillExpGainMultsByCharacterLevel, ini::kSkillExpGainMultsByBaseSkillLevel,
                                   ini::kLevelSkillExpMultsByCharacterLevel, ini::kLevelSkillExpMultsByBaseSkillLevel}) {
            for (uint32_t i = 0; i < kSkillCount; ++i) names.insert(Lower(ini::SkillSection(prefix, i)));
        }
        return names;
    }();
    return known;
}

// "Talvane.ini line N: "..." lacks its closing ']': it and the keys below it, up to the next
// section, are not used": no key from line N to the next line that opens a section is read.
void CheckUnclosedHeaders(const ConfigWarnings& warnings, const std::vector<std::string>& fileLines,
                          const KeyLines& lines) {
    const std::string prefix = "Warning: Talvane.ini line ";
    for (const auto& warning : warnings) {
        if (warning.compare(0, prefix.size(), prefix) != 0 || warning.find("lacks its closing ']'") == std::string::npos) {
            continue;
        }
        const int from = std::atoi(warning.c_str() + prefix.size());
        size_t to = static_cast<size_t>(from) + 1;
        while (to <= fileLines.size() && (Trim(fileLines[to - 1]).empty() || Trim(fileLines[to - 1])[0] != '[')) ++to;
        for (const auto& entry : lines) {
            if (entry.second > from && static_cast<size_t>(entry.second) < to && KnownSections().count(entry.first.first)) {
                fuzz::Fail("a key said not to be used below a header without its ']' is read",
                           warning + "\n[" + entry.first.first + "] " + entry.first.second + " line " +
                               std::to_string(entry.second));
            }
        }
    }
}

void CheckKeyLines(const std::string& bytes) {
    ConfigWarnings warnings;
    const std::string text = PrepareConfigText(bytes, "Talvane.ini", warnings);
    KeyLines lines;
    CheckConfigLayout(text, "Talvane.ini", false, warnings, &lines);
    CSimpleIniA doc(false, false, false);
    if (doc.LoadData(text.data(), text.size()) < 0) return;
    std::vector<std::string> fileLines = LinesOf(text);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) fileLines[0].erase(0, 3);

    CSimpleIniA::TNamesDepend sections;
    doc.GetAllSections(sections);
    for (const auto& section : sections) {
        const std::string name = section.pItem;
        // A header without its ']' files the keys below it under a name with line ends in it.
        if (name.find_first_of("\r\n") != std::string::npos) continue;
        CSimpleIniA::TNamesDepend keys;
        doc.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const int line = LineOfKey(lines, name, key.pItem);
            const std::string where = "[" + name + "] " + key.pItem;
            if (line <= 0 || static_cast<size_t>(line) > fileLines.size()) fuzz::Fail("a key of the document has no line", where);
            const std::string& held = fileLines[line - 1];
            const size_t equals = held.find('=');
            if (equals == std::string::npos || Lower(Trim(held.substr(0, equals))) != Lower(key.pItem)) {
                fuzz::Fail("the line named for a key does not hold it", where + " line " + std::to_string(line) + ": " + held);
            }
            const char* value = doc.GetValue(section.pItem, key.pItem, "");
            if (Trim(held.substr(equals + 1)) != value) {
                fuzz::Fail("the line named for a key holds another value than the one read",
                           where + " line " + std::to_string(line) + ": " + held + " / read: " + value);
            }
        }
    }
    CheckUnclosedHeaders(warnings, fileLines, lines);
    for (const auto& entry : lines) {
        const std::string& section = entry.first.first;
        if (!section.empty() && section[0] == '\n') continue;
        if (!doc.GetValue(section.c_str(), entry.first.second.c_str(), nullptr)) {
            fuzz::Fail("a key that the warnings place in a section is not in the document there",
                       "[" + section + "] " + entry.first.second + " line " + std::to_string(entry.second));
        }
    }
}

struct Result {
    SettingsRecord settings;
    ConfigReport report;
};

void Read(PluginDll dll, const std::string& customPath, Result& result) {
    result.report.dll = dll;
    CSimpleIniA doc(false, false, false);
    ReadConfigFile(result.settings, doc, fuzz::PathOf("Talvane.ini"), result.report, false);
    ApplyCustomConfig(result.settings, customPath, result.report);
}

void CheckSame(const Result& a, const Result& b, const char* what) {
    if (CountChangedValues(a.settings, b.settings) != 0 || a.settings.Version != b.settings.Version ||
        a.settings.Author != b.settings.Author) {
        fuzz::Fail(what, "values differ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return -1;
    const fuzz::Files files = fuzz::PutFiles(data, size);
    const std::string customPath = fuzz::PathOf("Talvane_custom.ini");

    CheckKeyLines(files.ini);
    if (files.hasCustom) CheckKeyLines(files.custom);

    Result talvane, again, talvaneAE;
    Read(PluginDll::Talvane, customPath, talvane);
    Read(PluginDll::Talvane, customPath, again);
    Read(PluginDll::TalvaneAE, customPath, talvaneAE);
    CheckSame(talvane, again, "reading the same files twice gave other settings");
    if (talvane.report.warnings != again.report.warnings) fuzz::Fail("reading the same files twice gave other warnings");
    // The two plugins read the same values; only the warnings about the legendary settings differ.
    CheckSame(talvane, talvaneAE, "the two plugins read other settings");
    for (const Result* r : {&talvane, &talvaneAE}) {
        if (r->report.file != FileRead::Read) fuzz::Fail("a file that is there was not read");
        for (const auto& line : r->report.warnings) {
            if (line.compare(0, 9, "Warning: ") != 0) fuzz::Fail("a warning does not start with \"Warning: \"", line);
            if (line.find_first_of("\r\n") != std::string::npos) fuzz::Fail("a warning spans more than one log line", line);
        }
    }
    CheckUsable(talvane.settings);
    RunRules(talvane.settings);

    // The same text again as the player's own layer changes nothing the rules read.
    Result plain, layered;
    if (files.hasCustom) {
        fuzz::ClearFolder();
        fuzz::WriteFile(fuzz::PathOf("Talvane.ini"), files.ini);
        Read(PluginDll::Talvane, customPath, plain);
    }
    fuzz::WriteFile(customPath, files.ini);
    Read(PluginDll::Talvane, customPath, layered);
    if (CountChangedValues(files.hasCustom ? plain.settings : talvane.settings, layered.settings) != 0) {
        fuzz::Fail("a Talvane_custom.ini holding the text of Talvane.ini changed the settings");
    }
    return 0;
}
