// Writing Talvane.ini back from Settings, in the current layout and with its comments.
#include <cstdio>
#include <string>
#include <vector>

#include "common/IDebugLog.h"
#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "config/IniNames.h"

namespace {

// The comments of the written file, exactly as players have always seen them.
constexpr const char* kCommentVersion = "#Configuration file version, DO NOT CHANGE";
// Each text brings its own "#": SimpleIni writes a comment just as it is given and expects it to
// be in comment form already, so a text without the mark would not read back as a comment.
constexpr const char* kCommentSkillCaps =
    "#Set the skill level cap.This option determines the upper limit of skill level you can reach.";
constexpr const char* kCommentSkillFormulaCaps =
    "#Set the skill formula cap. This option determines the upper limit of skill level uesd in the calculation of "
    "all kinds of magic effects.";
constexpr const char* kCommentSkillExpGainMults =
    "#Set the skill experience gained multiplier.The skill experience you gained actually = The final calculated "
    "experience value right before it is given to the character after any experience modification * "
    "SkillExpGainMult * Corresponding Sub-SkillExpGainMult listed below.";
constexpr const char* kCommentSkillExpGainMultsByCharacterLevel =
    "#All the subsections of SkillExpGainMults below allow to set an additional multiplier depending on CHARACTER "
    "LEVEL, independantly for each skill. ";
constexpr const char* kCommentSkillExpGainMultsByBaseSkillLevel =
    "#All the subsections of SkillExpGainMults below allow to set an additional multiplier depending on BASE SKILL "
    "LEVEL, independantly for each skill. ";
constexpr const char* kCommentLevelSkillExpMults =
    "#Set the skill experience to PC experience multipliers.When you level up a skill, the PC experience you gained "
    "actually = Current base skill level * LevelSkillExpMults * Corresponding Sub-LevelSkillExpMults listed below.";
constexpr const char* kCommentLevelSkillExpMultsByCharacterLevel =
    "#All the subsections of LevelSkillExpMults below allow to set an additional multipliers depending on CHARACTER "
    "LEVEL, independantly for each skill.";
constexpr const char* kCommentLevelSkillExpMultsByBaseSkillLevel =
    "#All the subsections of LevelSkillExpMults below allow to set an additional multipliers depending on BASE SKILL "
    "LEVEL, independantly for each skill.";
constexpr const char* kCommentPerks =
    "#Set the number of perks gained at each level up. If a specific level is not specified then the closest lower "
    "level setting is used.";
constexpr const char* kCommentHealth =
    "#Set the number of health gained at each level up. If a specific level is not specified then the closest lower "
    "level setting is used.";
constexpr const char* kCommentMagicka =
    "#Set the number of magicka gained at each level up. If a specific level is not specified then the closest lower "
    "level setting is used.";
constexpr const char* kCommentStamina =
    "#Set the number of Stamina gained at each level up. If a specific level is not specified then the closest lower "
    "level setting is used.";
constexpr const char* kCommentCarryWeightHealth =
    "#Set the number of carryweight gained at each health level up. If a specific level is not specified then the "
    "closest lower level setting is used.";
constexpr const char* kCommentCarryWeightMagicka =
    "#Set the number of carryweight gained at each magicka level up. If a specific level is not specified then the "
    "closest lower level setting is used.";
constexpr const char* kCommentCarryWeightStamina =
    "#Set the number of carryweight gained at each stamina level up. If a specific level is not specified then the "
    "closest lower level setting is used.";
constexpr const char* kCommentLegendaryKeepSkillLevel =
    "#This option determines whether the legendary feature will reset the skill level.Set this option to true will "
    "make option \"iSkillLevelAfterLegendary\" have no effect.";
constexpr const char* kCommentHideLegendaryButton =
    "#This option determines whether to hide the legendary button in StatsMenu when you meet the requirements of "
    "legendary skills.If you set \"iSkillLevelEnableLegendary\" to below 100, the lengedary button will not show up, "
    "but you can make skills lengedary normally by pressing SPACE.";
constexpr const char* kCommentSkillLevelEnableLegendary =
    "#This option determines the skill level required to make a skill legendary.";
constexpr const char* kCommentSkillLevelAfterLegendary =
    "#This option determines the level of a skill after making this skill legendary.Set this option to 0 will reset "
    "the skill level to default level.";

// Level keys and integer values are written as the signed 32-bit numbers they were read from,
// so a level read from "-1" goes back as -1.
std::string LevelKey(uint32_t level) { return FormatText("%d", static_cast<int32_t>(level)); }
// Always two decimals, so finer digits are rounded away when the file is rewritten: 0.126 goes out
// as "0.13" and 0.004 as "0.00".
std::string FloatText(float value) { return FormatText("%.2f", static_cast<double>(value)); }
// The step through int32_t keeps the result the same whatever the width of long: 4294967295
// becomes -1 everywhere, while a direct conversion to a 64-bit long would keep it as 4294967295.
long SignedValue(uint32_t value) { return static_cast<long>(static_cast<int32_t>(value)); }

// One index picks both the key name and the table entry, so kIntegerKeys has to list the skills in
// the table's order; a mismatch would write one skill's value under another's name.
void AddSkillIntegers(CSimpleIniA& doc, const char* section, const SkillTable<uint32_t>& table,
                      const char* comment) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        // SimpleIni puts a key's comment above that key, so giving it to the first key alone makes
        // it read as the heading of the whole section.
        doc.SetLongValue(section, ini::kIntegerKeys[i], SignedValue(table[i]), i == 0 ? comment : nullptr);
    }
}

// The float counterpart of AddSkillIntegers. The value is passed as finished text, because
// FloatText and not SimpleIni decides the number of decimals; SetValue copies the text, so the
// temporary string may end with the call.
void AddSkillFloats(CSimpleIniA& doc, const char* section, const SkillTable<float>& table, const char* comment) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        doc.SetValue(section, ini::kFloatKeys[i], FloatText(table[i]).c_str(), i == 0 ? comment : nullptr);
    }
}

// The family's comment goes on its first section only, as a section entry of its own made before
// any key; the keys carry none.
void AddSkillLevelSections(CSimpleIniA& doc, const char* prefix,
                           const std::array<LevelTable<float>, kSkillCount>& tables, const char* comment) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        const std::string section = ini::SkillSection(prefix, i);
        // A null key makes just the section. SimpleIni takes a section's comment only while
        // creating that section, so once a key had created it the comment would be dropped. This
        // also means that the first skill's section is written even when its table is empty, while
        // a later skill with no entries gets no section.
        if (i == 0) doc.SetValue(section.c_str(), nullptr, nullptr, comment);
        for (const auto& entry : tables[i].Entries()) {
            doc.SetValue(section.c_str(), LevelKey(entry.first).c_str(), FloatText(entry.second).c_str());
        }
    }
}

// In the character-level tables the comment sits on the key of level 1, which loading guarantees.
void AddLevelSection(CSimpleIniA& doc, const char* section, const LevelTable<float>& table, const char* comment) {
    // The comment is tied to the level itself and not to the first pass of the loop: with levels
    // 1, 10 and 20 it stands above "1", and a table without level 1 would be written with no
    // comment at all.
    for (const auto& entry : table.Entries()) {
        doc.SetValue(section, LevelKey(entry.first).c_str(), FloatText(entry.second).c_str(),
                     entry.first == 1 ? comment : nullptr);
    }
}

// The overload for whole numbers. AddAllSections calls both by the same name and the table's value
// type decides, so a table whose type changes from float to uint32_t also changes from "2.00" to
// "2" in the file.
void AddLevelSection(CSimpleIniA& doc, const char* section, const LevelTable<uint32_t>& table,
                     const char* comment) {
    for (const auto& entry : table.Entries()) {
        doc.SetLongValue(section, LevelKey(entry.first).c_str(), SignedValue(entry.second),
                         entry.first == 1 ? comment : nullptr);
    }
}

// SimpleIni saves sections and keys in the order they were added, so the order of the calls here
// is the layout of the file. A setting that isn't added here is missing from the written file,
// since the document starts out empty.
void AddAllSections(CSimpleIniA& doc, const SettingsRecord& s) {
    doc.SetLongValue(ini::kGeneral, ini::kVersion, s.Version, kCommentVersion);
    // The author line names whoever wrote the file's layout, so it is never carried over.
    doc.SetValue(ini::kGeneral, ini::kAuthor, ini::kDefaultAuthor);

    AddSkillIntegers(doc, ini::kSkillCaps, s.SkillCaps, kCommentSkillCaps);
    AddSkillIntegers(doc, ini::kSkillFormulaCaps, s.SkillFormulaCaps, kCommentSkillFormulaCaps);

    AddSkillFloats(doc, ini::kSkillExpGainMults, s.SkillExpGainMults, kCommentSkillExpGainMults);
    AddSkillLevelSections(doc, ini::kSkillExpGainMultsByCharacterLevel, s.SkillExpGainMultsByCharacterLevel,
                          kCommentSkillExpGainMultsByCharacterLevel);
    AddSkillLevelSections(doc, ini::kSkillExpGainMultsByBaseSkillLevel, s.SkillExpGainMultsByBaseSkillLevel,
                          kCommentSkillExpGainMultsByBaseSkillLevel);

    AddSkillFloats(doc, ini::kLevelSkillExpMults, s.LevelSkillExpMults, kCommentLevelSkillExpMults);
    AddSkillLevelSections(doc, ini::kLevelSkillExpMultsByCharacterLevel, s.LevelSkillExpMultsByCharacterLevel,
                          kCommentLevelSkillExpMultsByCharacterLevel);
    AddSkillLevelSections(doc, ini::kLevelSkillExpMultsByBaseSkillLevel, s.LevelSkillExpMultsByBaseSkillLevel,
                          kCommentLevelSkillExpMultsByBaseSkillLevel);

    AddLevelSection(doc, ini::kPerksAtLevelUp, s.PerksAtLevelUp, kCommentPerks);
    AddLevelSection(doc, ini::kHealthAtLevelUp, s.HealthAtLevelUp, kCommentHealth);
    AddLevelSection(doc, ini::kMagickaAtLevelUp, s.MagickaAtLevelUp, kCommentMagicka);
    AddLevelSection(doc, ini::kStaminaAtLevelUp, s.StaminaAtLevelUp, kCommentStamina);
    AddLevelSection(doc, ini::kCarryWeightAtHealthLevelUp, s.CarryWeightAtHealthLevelUp, kCommentCarryWeightHealth);
    AddLevelSection(doc, ini::kCarryWeightAtMagickaLevelUp, s.CarryWeightAtMagickaLevelUp,
                    kCommentCarryWeightMagicka);
    AddLevelSection(doc, ini::kCarryWeightAtStaminaLevelUp, s.CarryWeightAtStaminaLevelUp,
                    kCommentCarryWeightStamina);

    // SimpleIni writes these as the words "true" and "false". Unlike the tables above, each key of
    // this section carries a comment of its own.
    doc.SetBoolValue(ini::kLegendarySkill, ini::kLegendaryKeepSkillLevel, s.bLegendaryKeepSkillLevel,
                     kCommentLegendaryKeepSkillLevel);
    doc.SetBoolValue(ini::kLegendarySkill, ini::kHideLegendaryButton, s.bHideLegendaryButton,
                     kCommentHideLegendaryButton);
    doc.SetLongValue(ini::kLegendarySkill, ini::kSkillLevelEnableLegendary, SignedValue(s.iSkillLevelEnableLegendary),
                     kCommentSkillLevelEnableLegendary);
    doc.SetLongValue(ini::kLegendarySkill, ini::kSkillLevelAfterLegendary, SignedValue(s.iSkillLevelAfterLegendary),
                     kCommentSkillLevelAfterLegendary);
}

// Collects what SimpleIni hands it, with Windows line ends on every build: the file is read by
// players on Windows, and a build elsewhere (the release tool) must produce the same bytes.
// SimpleIni's own newline is "\r\n" on Windows and "\n" elsewhere.
class CrLfTextWriter : public CSimpleIniA::OutputWriter {
public:
    // Only a reference is kept, so the string must outlive the writer; output is appended to what
    // it already holds.
    explicit CrLfTextWriter(std::string& text) : m_text(text) {}

    void Write(const char* text) override {
        for (const char* p = text; *p; ++p) {
            // Where SimpleIni ends lines with "\n", "a\nb\n" is stored as "a\r\nb\r\n". Where it
            // already writes "\r\n" nothing may be added, or each line would end in "\r\r\n".
            if (kNeedsCarriageReturn && *p == '\n') m_text.push_back('\r');
            m_text.push_back(*p);
        }
    }

private:
    // The size counts the closing NUL: "\n" takes 2 bytes and "\r\n" takes 3.
    static constexpr bool kNeedsCarriageReturn = sizeof(SI_NEWLINE_A) == 2;  // "\n"
    std::string& m_text;
};

// Steps shared by both deliverables. Returns false when the file was not written; the failure has
// been logged. The player's old text is in a backup before anything replaces it.
bool WriteConfigFile(SettingsRecord& settings, CSimpleIniA& doc, const char* path) {
    // Drops all that was loaded, so keys that SettingsRecord doesn't hold don't survive the
    // rewrite. Strings obtained from doc earlier are no longer valid after this.
    doc.Reset();
    // Has to come before AddAllSections, which writes this field. The caller's own record is
    // changed, and stays so even when a later step fails.
    settings.Version = kConfigVersion;
    AddAllSections(doc, settings);

    std::string text;
    CrLfTextWriter writer(text);
    // A document that came from a file with a UTF-8 mark keeps it, as SimpleIni's SaveFile does.
    doc.Save(writer, true);

    std::string old;
    // Shared by all the steps below. Each of them resets it on entry, so saveFailed reports the
    // step that failed last.
    FileError error;
    std::vector<std::string> notes;
    // The save's own line, then which file and why; notes say what was passed over on the way.
    auto saveFailed = [&]() {
        _MESSAGE("Can't save config file ret:%d errno:%d", SI_FILE, error.number);
        _MESSAGE("%s", DescribeFileError(error).c_str());
        return false;
    };
    // Clearing after logging keeps the backup's notes from appearing again when the replacement's
    // notes are logged.
    auto logNotes = [&]() {
        for (const auto& note : notes) _MESSAGE("%s", note.c_str());
        notes.clear();
    };
    // A missing file is no failure: old stays empty, KeepBackup answers NotNeeded and the file is
    // created. A file that is there but can't be read ends the save, because its text couldn't be
    // backed up.
    const FileRead read = ReadWholeFile(path, old, error);
    if (read == FileRead::Failed) return saveFailed();
    std::string backupName;
    const Backup backup = KeepBackup(path, old, backupName, error, notes);
    logNotes();
    switch (backup) {
        case Backup::NotNeeded:
            break;
        // Also the result when an earlier backup already holds this very text, so the name logged
        // may be that of an older file.
        case Backup::Kept:
            _MESSAGE("Old config file kept as %s", backupName.c_str());
            break;
        case Backup::Failed:
            // KeepBackup sets the name before it tries to write, so an empty one means that no
            // name was free, from ".bak" to ".999.bak" with 1000 names allowed.
            if (backupName.empty()) {
                _MESSAGE(
                    "Can't back up config file: %s to %s are all in use (errno:%d): the old file is left unchanged",
                    BackupName(path, 0).c_str(), BackupName(path, kMaxBackups - 1).c_str(), error.number);
            } else {
                _MESSAGE("Can't back up config file to %s (errno:%d): the old file is left unchanged",
                         backupName.c_str(), error.number);
            }
            // Leaving here is what protects the old text: the replacement below would destroy its
            // only copy.
            return saveFailed();
    }

    // If this fails the backup stays on disk; the next attempt with the same old text finds it and
    // uses it again instead of taking another name.
    const bool replaced = ReplaceFileContent(path, text, error, notes);
    logNotes();
    if (!replaced) return saveFailed();
    return true;
}

}  // namespace

#if TALVANE_AE

// The closing line is logged only on success; after a failure the log holds WriteConfigFile's own
// lines and the caller gets false.
bool UpdateConfigFile(SettingsRecord& settings, CSimpleIniA& ini, const char* path) {
    if (!WriteConfigFile(settings, ini, path)) return false;
    _MESSAGE("Config file updated.");
    return true;
}

#else

// This build's callers get no result; whether the file was written shows only in the lines
// WriteConfigFile has logged before this one.
void UpdateConfigFile(SettingsRecord& settings, CSimpleIniA& ini, const char* path) {
    WriteConfigFile(settings, ini, path);
    _MESSAGE("Finish updating ini file...");
}

#endif
