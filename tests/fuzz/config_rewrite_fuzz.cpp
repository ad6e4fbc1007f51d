// Fuzz target: Talvane.ini read by the plugin's loader (Talvane.dll's), which rewrites it when it
// is outdated, with a Talvane_custom.ini beside it; a current file is then rewritten all the same.
//
// Properties, for any input:
// - a current file (Version 4) is left as it is, without a backup;
// - nothing the player wrote is lost: the old file is kept, byte for byte, in Talvane.ini.bak,
//   and Talvane_custom.ini is neither changed nor backed up;
// - the written file holds the values that were read (floats with two decimals), Version 4 and
//   the default author, and the loader finds nothing in it to warn about its layout;
// - rewriting the written file again gives the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "common/IDebugLog.h"
#include "config/Config.h"
#include "config/IniNames.h"

namespace {

float TwoDecimals(float value) {
    return std::strtof(FormatText("%.2f", static_cast<double>(value)).c_str(), nullptr);
}

template <typename T>
T AsWritten(T value) { return value; }
float AsWritten(float value) { return TwoDecimals(value); }

template <typename T>
bool SameTable(const LevelTable<T>& read, const LevelTable<T>& written) {
    if (read.Entries().size() != written.Entries().size()) return false;
    auto w = written.Entries().begin();
    for (const auto& entry : read.Entries()) {
        if (w->first != entry.first || w->second != AsWritten(entry.second)) return false;
        ++w;
    }
    return true;
}

template <typename T, size_t N>
bool SameTables(const std::array<LevelTable<T>, N>& read, const std::array<LevelTable<T>, N>& written) {
    for (size_t i = 0; i < N; ++i) {
        if (!SameTable(read[i], written[i])) return false;
    }
    return true;
}

template <typename T>
bool SameSkills(const SkillTable<T>& read, const SkillTable<T>& written) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        if (AsWritten(read[i]) != written[i]) return false;
    }
    return true;
}

// What went into the file is what came back out of it, field by field.
const char* FirstDifference(const SettingsRecord& read, const SettingsRecord& written) {
    if (written.Version != kConfigVersion) return "Version";
    if (written.Author != ini::kDefaultAuthor) return "Author";
    if (read.bLegendaryKeepSkillLevel != written.bLegendaryKeepSkillLevel) return "bLegendaryKeepSkillLevel";
    if (read.bHideLegendaryButton != written.bHideLegendaryButton) return "bHideLegendaryButton";
    if (read.iSkillLevelEnableLegendary != written.iSkillLevelEnableLegendary) return "iSkillLevelEnableLegendary";
    if (read.iSkillLevelAfterLegendary != written.iSkillLevelAfterLegendary) return "iSkillLevelAfterLegendary";
    if (!SameSkills(read.SkillCaps, written.SkillCaps)) return "SkillCaps";
    if (!SameSkills(read.SkillFormulaCaps, written.SkillFormulaCaps)) return "SkillFormulaCaps";
    if (!SameSkills(read.SkillExpGainMults, written.SkillExpGainMults)) return "SkillExpGainMults";
    if (!SameSkills(read.LevelSkillExpMults, written.LevelSkillExpMults)) return "LevelSkillExpMults";
    if (!SameTable(read.PerksAtLevelUp, written.PerksAtLevelUp)) return "PerksAtLevelUp";
    if (!SameTable(read.HealthAtLevelUp, written.HealthAtLevelUp)) return "HealthAtLevelUp";
    if (!SameTable(read.MagickaAtLevelUp, written.MagickaAtLevelUp)) return "MagickaAtLevelUp";
    if (!SameTable(read.StaminaAtLevelUp, written.StaminaAtLevelUp)) return "StaminaAtLevelUp";
    if (!SameTable(read.CarryWeightAtHealthLevelUp, written.CarryWeightAtHealthLevelUp)) return "CarryWeightAtHealthLevelUp";
    if (!SameTable(read.CarryWeightAtMagickaLevelUp, written.CarryWeightAtMagickaLevelUp)) return "CarryWeightAtMagickaLevelUp";
    if (!SameTable(read.CarryWeightAtStaminaLevelUp, written.CarryWeightAtStaminaLevelUp)) return "CarryWeightAtStaminaLevelUp";
    if (!SameTables(read.SkillExpGainMultsByBaseSkillLevel, written.SkillExpGainMultsByBaseSkillLevel)) return "SkillExpGainMultsByBaseSkillLevel";
    if (!SameTables(read.SkillExpGainMultsByCharacterLevel, written.SkillExpGainMultsByCharacterLevel)) return "SkillExpGainMultsByCharacterLevel";
    if (!SameTables(read.LevelSkillExpMultsByBaseSkillLevel, written.LevelSkillExpMultsByBaseSkillLevel)) return "LevelSkillExpMultsByBaseSkillLevel";
    if (!SameTables(read.LevelSkillExpMultsByCharacterLevel, written.LevelSkillExpMultsByCharacterLevel)) return "LevelSkillExpMultsByCharacterLevel";
    return nullptr;
}

// Warnings that say a file's layout is wrong: none of them may be about a file the plugin wrote.
const char* const kLayoutWarnings[] = {
    "unknown section", "unknown key", "is given again", "is not a level number", "all give level",
    "is not a setting", "lacks its closing", "on the same line is not used", "stands before any section",
    "is not a number", "is not a whole number", "is written as", "beyond the range", "NUL byte", "UTF-16",
    "is not a finite number", "too large for the game",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceStdout();
    IDebugLog::Open("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return -1;
    const fuzz::Files files = fuzz::PutFiles(data, size);
    const std::string path = fuzz::PathOf("Talvane.ini");
    const std::string customPath = fuzz::PathOf("Talvane_custom.ini");

    // What the file holds, then the loader itself, which rewrites an outdated file and reads
    // Talvane_custom.ini over it.
    SettingsRecord read;
    {
        CSimpleIniA doc(false, false, false);
        ConfigReport report;
        ReadConfigFile(read, doc, path, report, false);
        if (report.file != FileRead::Read) fuzz::Fail("a file that is there was not read");
    }
    SettingsRecord loaded;
    LoadConfigFrom(loaded, path);
    if (read.Version == kConfigVersion) {
        // A current file is never rewritten, whatever else it lacks.
        std::string now;
        if (!fuzz::ReadFile(path, now) || now != files.ini) fuzz::Fail("a current file was changed");
        if (fuzz::ReadFile(path + ".bak", now)) fuzz::Fail("a current file got a backup");
        SettingsRecord direct;
        CSimpleIniA doc(false, false, false);
        ConfigReport report;
        ReadConfigFile(direct, doc, path, report, false);
        UpdateConfigFile(direct, doc, path.c_str());
    }

    std::string backup, written, custom;
    const bool backedUp = fuzz::ReadFile(path + ".bak", backup);
    if (!files.ini.empty() && (!backedUp || backup != files.ini)) fuzz::Fail("the old file is not in Talvane.ini.bak as it was");
    if (files.ini.empty() && backedUp) fuzz::Fail("an empty file got a backup");
    if (!fuzz::ReadFile(path, written)) fuzz::Fail("Talvane.ini is gone after the rewrite");
    if (files.hasCustom && (!fuzz::ReadFile(customPath, custom) || custom != files.custom)) {
        fuzz::Fail("Talvane_custom.ini was changed");
    }
    if (fuzz::ReadFile(customPath + ".bak", custom)) fuzz::Fail("Talvane_custom.ini was backed up");

    // The written file read back.
    SettingsRecord again;
    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    ReadConfigFile(again, doc, path, report, false);
    if (const char* field = FirstDifference(read, again)) fuzz::Fail("the written file does not hold what was read", field);
    for (const auto& line : report.warnings) {
        for (const char* layout : kLayoutWarnings) {
            if (line.find(layout) != std::string::npos) fuzz::Fail("the written file is warned about", line);
        }
    }

    // And written once more: the same bytes.
    UpdateConfigFile(again, doc, path.c_str());
    std::string rewritten;
    if (!fuzz::ReadFile(path, rewritten)) fuzz::Fail("Talvane.ini is gone after the second rewrite");
    if (rewritten != written) fuzz::Fail("rewriting the written file changed it");
    return 0;
}
