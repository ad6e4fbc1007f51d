// talvane-check [--html PAGE] [Talvane.ini [Talvane_custom.ini]]
//
// Reads the settings files as the plugin does, with the plugin's own loader, and prints what the
// plugin would warn about, then the settings in effect: per skill and per character level. Needs
// no game and writes nothing but the page that --html asks for: the same settings drawn as curves.
//
// Exit code: 0 for a clean file, 1 when a warning was printed, 2 when the file can't be read (or
// the page can't be written).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "common/Utf8Path.h"
#include "config/Config.h"
#include "config/IniNames.h"
#include "rules/Rules.h"
#include "tools/ProgressionPage.h"

namespace {

const uint32_t kCharacterLevels[] = {1, 10, 25, 50, 100};
const uint32_t kSkillLevels[] = {15, 25, 50, 75, 100};

// One table of the three experience factors: the flat one and the two level tables at a few levels.
void PrintExperience(const char* title, const SkillTable<float>& flat,
                     const std::array<LevelTable<float>, kSkillCount>& byCharacterLevel,
                     const std::array<LevelTable<float>, kSkillCount>& bySkillLevel) {
    std::printf("\n%s\n%-12s %6s |", title, "Skill", "flat");
    for (uint32_t level : kCharacterLevels) std::printf(" %6s", ("CL" + std::to_string(level)).c_str());
    std::printf(" |");
    for (uint32_t level : kSkillLevels) std::printf(" %6s", ("SL" + std::to_string(level)).c_str());
    std::printf("\n");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        std::printf("%-12s %6.2f |", kSkillNames[i], static_cast<double>(flat[i]));
        for (uint32_t level : kCharacterLevels) {
            std::printf(" %6.2f", static_cast<double>(GetValueAtLevel(byCharacterLevel[i], level)));
        }
        std::printf(" |");
        for (uint32_t level : kSkillLevels) {
            std::printf(" %6.2f", static_cast<double>(GetValueAtLevel(bySkillLevel[i], level)));
        }
        std::printf("\n");
    }
}

void PrintSettings(const SettingsRecord& s) {
    std::printf("\nSkill caps\n%-12s %6s %8s\n", "Skill", "cap", "formula");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        std::printf("%-12s %6d %8d\n", kSkillNames[i], static_cast<int32_t>(s.SkillCaps[i]),
                    static_cast<int32_t>(s.SkillFormulaCaps[i]));
    }
    PrintExperience("Skill experience: flat factor, by character level (CL), by skill level (SL)",
                    s.SkillExpGainMults, s.SkillExpGainMultsByCharacterLevel, s.SkillExpGainMultsByBaseSkillLevel);
    PrintExperience("Character experience from a skill level-up: flat factor, by character level (CL), by skill "
                    "level (SL)",
                    s.LevelSkillExpMults, s.LevelSkillExpMultsByCharacterLevel, s.LevelSkillExpMultsByBaseSkillLevel);

    std::printf("\nLevel-ups: perks given on reaching the level and the fraction carried over, attribute points, "
                "carry weight per attribute chosen\n");
    std::printf("%5s %5s %8s %7s %7s %7s %7s %7s %7s\n", "Level", "perks", "carried", "health", "magicka", "stamina",
                "cw(h)", "cw(m)", "cw(s)");
    for (uint32_t level = 1; level <= 100; ++level) {
        const int perks = PerksForLevelUp(s.PerksAtLevelUp, level);
        std::printf("%5u %5d %8.3f %7d %7d %7d %7d %7d %7d\n", level, perks,
                    static_cast<double>(AccumulatedFraction(s.PerksAtLevelUp, level + 1)),
                    static_cast<int32_t>(GetValueAtLevel(s.HealthAtLevelUp, level)),
                    static_cast<int32_t>(GetValueAtLevel(s.MagickaAtLevelUp, level)),
                    static_cast<int32_t>(GetValueAtLevel(s.StaminaAtLevelUp, level)),
                    static_cast<int32_t>(GetValueAtLevel(s.CarryWeightAtHealthLevelUp, level)),
                    static_cast<int32_t>(GetValueAtLevel(s.CarryWeightAtMagickaLevelUp, level)),
                    static_cast<int32_t>(GetValueAtLevel(s.CarryWeightAtStaminaLevelUp, level)));
    }
    std::printf("\n%s\n", AssumedGameValues().c_str());
    std::printf("\nLegendary skills (runtime 1.5.97): keep level %s, hide button %s, required level %d, level after %d\n",
                s.bLegendaryKeepSkillLevel ? "true" : "false", s.bHideLegendaryButton ? "true" : "false",
                static_cast<int32_t>(s.iSkillLevelEnableLegendary), static_cast<int32_t>(s.iSkillLevelAfterLegendary));
}

#ifdef _WIN32
// The arguments as UTF-8, the loader's paths: argv holds them in the ANSI code page, which loses
// every character of a folder name that it can't spell.
std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) args.push_back(Utf8Path(wide[i]));
        LocalFree(wide);
    }
    return args;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const std::vector<std::string> args = Utf8Arguments();
    std::vector<char*> utf8Argv;
    for (const std::string& arg : args) utf8Argv.push_back(const_cast<char*>(arg.c_str()));
    if (!utf8Argv.empty()) {
        argc = static_cast<int>(utf8Argv.size());
        argv = utf8Argv.data();
    }
#endif
    std::string pagePath;
    if (argc > 2 && std::strcmp(argv[1], "--html") == 0) {
        pagePath = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc > 3 || (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                                  std::strcmp(argv[1], "--html") == 0))) {
        std::fprintf(stderr, "usage: talvane-check [--html PAGE] [Talvane.ini [Talvane_custom.ini]]\n");
        return 2;
    }
    const std::string path = argc > 1 ? argv[1] : "Talvane.ini";
    const std::string customPath = argc > 2 ? argv[2] : CustomConfigPath(path);

    SettingsRecord settings;
    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    ReadConfigFile(settings, doc, path, report, false);
    if (report.file != FileRead::Read) {
        std::printf("%s\n", DescribeFileError(report.fileError).c_str());
        return 2;
    }
    ApplyCustomConfig(settings, customPath, report);

    std::printf("%s: version %d%s\n", path.c_str(), settings.Version,
                settings.Version == kConfigVersion ? "" : " (the plugin rewrites it in the current layout at the next start)");
    const char* customState = report.customRead ? "read, its keys override"
                                                : (report.customNotText ? "can't be read as text, not used" : "none");
    std::printf("%s: %s\n", customPath.c_str(), customState);
    // Every warning, however many: the plugin's log shows only the first of them per file.
    for (const auto& line : report.warnings) std::printf("%s\n", line.c_str());
    if (report.warnings.empty()) std::printf("No warnings.\n");
    PrintSettings(settings);
    if (!pagePath.empty()) {
        const PageSources sources{TALVANE_VERSION, path, customPath, customState, report.warnings};
        FileError error;
        std::vector<std::string> notes;
        const bool written = ReplaceFileContent(pagePath.c_str(), ProgressionPage(settings, sources), error, notes);
        for (const auto& note : notes) std::printf("%s\n", note.c_str());
        if (!written) {
            std::printf("%s\n", DescribeFileError(error).c_str());
            return 2;
        }
        std::printf("Page written to %s\n", pagePath.c_str());
    }
    return report.warnings.empty() ? 0 : 1;
}
