// talvane-check [--dll Talvane.dll|TalvaneAE.dll] [--html PAGE] [Talvane.ini [Talvane_custom.ini]]
//
// Reads the settings files as the plugin does, with the plugin's own loader, and prints what the
// plugin would warn about, then the settings in effect: per skill and per character level. Needs
// no game and writes nothing but the page that --html asks for: the same settings drawn as curves.
//
// Without a file it checks the Talvane.ini beside itself, so that it can live in SKSE/Plugins and
// be started from there, or inside a mod manager's virtual Data folder. Started in a console of
// its own (a double-click in Explorer), it waits for Enter before its window closes.
//
// Exit code: 0 for a clean file, 1 when a warning was printed, 2 when the file can't be read (or
// the page can't be written).
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Utf8Path.h"
#include "config/Config.h"
#include "config/IniNames.h"
#include "rules/Rules.h"
#include "tools/ProgressionPage.h"

namespace {

// Everything printed is UTF-8, as the paths are. A console would read the bytes in another code
// page (the C run-time's and the console's: 1252, 437, 866 ...) and garble every folder name
// outside ASCII, so a console gets the text as UTF-16; a pipe or a file gets the bytes as they are.
void Print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(out, &mode)) {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
        va_end(again);
        va_end(args);
        const std::wstring wide = WidePath(text);
        DWORD written;
        std::fflush(stdout);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::vprintf(format, args);
    va_end(args);
}

const uint32_t kCharacterLevels[] = {1, 10, 25, 50, 100};
const uint32_t kSkillLevels[] = {15, 25, 50, 75, 100};

// One table of the three experience factors: the flat one and the two level tables at a few levels.
void PrintExperience(const char* title, const SkillTable<float>& flat,
                     const std::array<LevelTable<float>, kSkillCount>& byCharacterLevel,
                     const std::array<LevelTable<float>, kSkillCount>& bySkillLevel) {
    Print("\n%s\n%-12s %6s |", title, "Skill", "flat");
    for (uint32_t level : kCharacterLevels) Print(" %6s", ("CL" + std::to_string(level)).c_str());
    Print(" |");
    for (uint32_t level : kSkillLevels) Print(" %6s", ("SL" + std::to_string(level)).c_str());
    Print("\n");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        Print("%-12s %6.2f |", kSkillNames[i], static_cast<double>(flat[i]));
        for (uint32_t level : kCharacterLevels) {
            Print(" %6.2f", static_cast<double>(GetValueAtLevel(byCharacterLevel[i], level)));
        }
        Print(" |");
        for (uint32_t level : kSkillLevels) {
            Print(" %6.2f", static_cast<double>(GetValueAtLevel(bySkillLevel[i], level)));
        }
        Print("\n");
    }
}

void PrintSettings(const SettingsRecord& s) {
    // The caps as the rules compare them: one written below 0 is a huge one, which no skill reaches.
    Print("\nSkill caps\n%-12s %6s %8s\n", "Skill", "cap", "formula");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        Print("%-12s %6u %8u\n", kSkillNames[i], s.SkillCaps[i], s.SkillFormulaCaps[i]);
    }
    PrintExperience("Skill experience: flat factor, by character level (CL), by skill level (SL)",
                    s.SkillExpGainMults, s.SkillExpGainMultsByCharacterLevel, s.SkillExpGainMultsByBaseSkillLevel);
    PrintExperience("Character experience from a skill level-up: flat factor, by character level (CL), by skill "
                    "level (SL)",
                    s.LevelSkillExpMults, s.LevelSkillExpMultsByCharacterLevel, s.LevelSkillExpMultsByBaseSkillLevel);

    Print("\nLevel-ups: perks given on reaching the level and the fraction carried over, attribute points, "
          "carry weight per attribute chosen\n");
    Print("%5s %5s %8s %7s %7s %7s %7s %7s %7s\n", "Level", "perks", "carried", "health", "magicka", "stamina",
          "cw(h)", "cw(m)", "cw(s)");
    for (uint32_t level = 1; level <= 100; ++level) {
        const int perks = PerksForLevelUp(s.PerksAtLevelUp, level);
        // The carry weight as the game's float setting gets it: a value below 0 is a huge one.
        Print("%5u %5d %8.3f %7d %7d %7d %7.0f %7.0f %7.0f\n", level, perks,
              static_cast<double>(AccumulatedFraction(s.PerksAtLevelUp, level + 1)),
              static_cast<int32_t>(GetValueAtLevel(s.HealthAtLevelUp, level)),
              static_cast<int32_t>(GetValueAtLevel(s.MagickaAtLevelUp, level)),
              static_cast<int32_t>(GetValueAtLevel(s.StaminaAtLevelUp, level)),
              static_cast<double>(AttributeForLevelUp(s, 24, level).carryWeight),
              static_cast<double>(AttributeForLevelUp(s, 25, level).carryWeight),
              static_cast<double>(AttributeForLevelUp(s, 26, level).carryWeight));
    }
    Print("\n%s\n", AssumedGameValues().c_str());
    // The levels as Talvane.dll compares them: one written below 0 is a huge one, which no skill reaches.
    Print("\nLegendary skills (runtime 1.5.97): keep level %s, hide button %s, required level %u, level after %u\n",
          s.bLegendaryKeepSkillLevel ? "true" : "false", s.bHideLegendaryButton ? "true" : "false",
          s.iSkillLevelEnableLegendary, s.iSkillLevelAfterLegendary);
}

const char* DllName(PluginDll dll) { return dll == PluginDll::Talvane ? "Talvane.dll" : "TalvaneAE.dll"; }
const char* RuntimeOf(PluginDll dll) {
    return dll == PluginDll::Talvane ? "game runtime 1.5.97" : "game runtime 1.6.629 and later";
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

bool FileExists(const std::string& path) {
    FILE* file = OpenFileUtf8(path.c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

// True when both paths name one file that exists, however each is spelled (with or without its
// folder, in another case, by a link).
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        const HANDLE file = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identify(a, x) && identify(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

// The folder of this program, with its trailing separator; empty when it can't be told.
std::string OwnFolder() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');  // the longest path Windows has
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return std::string();
    path.resize(length);
    return FolderOf(Utf8Path(path.c_str()));
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return std::string();
    path[length] = '\0';
    return FolderOf(path);
#endif
}

// Started in a console of its own, as a double-click in Explorer or a mod manager starts it: the
// console closes with the program, so it waits until the player has read it. In a console that
// others share (a command prompt, a pipe) it doesn't.
void WaitIfOwnConsole() {
#ifdef _WIN32
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    Print("\nPress Enter to close this window.\n");
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
#endif
}

// Which plugin's rules the warnings speak for.
enum class RulesChoice { Both, Talvane, TalvaneAE };

struct Options {
    std::string path, customPath;
    std::string pagePath;  // --html: the settings drawn as curves, written there
    bool defaultPath = false;  // no file given: the one beside the program
    RulesChoice rules = RulesChoice::Both;
    bool rulesAsked = false;  // --dll given
};

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return false;
        if (arg == "--html") {
            // An empty name (an unset variable in a script) would write no page and say nothing.
            if (++i == argc || !*argv[i]) return false;
            options.pagePath = argv[i];
            continue;
        }
        if (arg == "--dll") {
            if (++i == argc) return false;
            const std::string dll = argv[i];
            if (SameText(dll, "Talvane.dll") || SameText(dll, "Talvane")) {
                options.rules = RulesChoice::Talvane;
            } else if (SameText(dll, "TalvaneAE.dll") || SameText(dll, "TalvaneAE")) {
                options.rules = RulesChoice::TalvaneAE;
            } else {
                return false;
            }
            options.rulesAsked = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return false;
        files.push_back(arg);
    }
    if (files.size() > 2) return false;
    if (files.empty()) {
        options.defaultPath = true;
        options.path = OwnFolder() + "Talvane.ini";
        // Run from a command line elsewhere, the current folder's file is the one meant.
        if (!FileExists(options.path) && FileExists("Talvane.ini")) options.path = "Talvane.ini";
    } else if (files.size() == 1 && SameText(FileNameOf(files[0]), "Talvane_custom.ini")) {
        // The custom file alone: it overrides the Talvane.ini beside it, which is read first.
        options.customPath = files[0];
        options.path = FolderOf(files[0]) + "Talvane.ini";
    } else {
        options.path = files[0];
    }
    if (options.customPath.empty()) options.customPath = files.size() == 2 ? files[1] : CustomConfigPath(options.path);
    // Without a choice, the plugin that lies beside Talvane.ini decides, when there is only one.
    if (!options.rulesAsked) {
        const std::string folder = FolderOf(options.path);
        const bool talvane = FileExists(folder + "Talvane.dll"), talvaneAE = FileExists(folder + "TalvaneAE.dll");
        if (talvane != talvaneAE) options.rules = talvane ? RulesChoice::Talvane : RulesChoice::TalvaneAE;
    }
    return true;
}

struct CheckResult {
    SettingsRecord settings;
    ConfigReport report;
};

// Reads both files for one plugin's rules. False when Talvane.ini can't be read.
bool Check(const Options& options, PluginDll dll, CheckResult& result) {
    result.report.dll = dll;
    CSimpleIniA doc(false, false, false);
    ReadConfigFile(result.settings, doc, options.path, result.report, false);
    if (result.report.file != FileRead::Read) return false;
    if (options.customPath != options.path) ApplyCustomConfig(result.settings, options.customPath, result.report);
    return true;
}

bool Contains(const ConfigWarnings& lines, size_t from, const std::string& line) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line) return true;
    }
    return false;
}

// The warnings of both plugins' rules in reading order, each once; one that holds for one plugin
// only says so. The two lists differ only by lines that one of them adds.
ConfigWarnings MergeWarnings(const ConfigWarnings& talvane, const ConfigWarnings& talvaneAE) {
    ConfigWarnings merged;
    size_t i = 0, j = 0;
    while (i < talvane.size() || j < talvaneAE.size()) {
        if (i < talvane.size() && j < talvaneAE.size() && talvane[i] == talvaneAE[j]) {
            merged.push_back(talvane[i]);
            ++i, ++j;
        } else if (i < talvane.size() && !Contains(talvaneAE, j, talvane[i])) {
            merged.push_back(talvane[i++] + " (Talvane.dll only)");
        } else {
            merged.push_back(talvaneAE[j++] + " (TalvaneAE.dll only)");
        }
    }
    return merged;
}

int Run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: talvane-check [--dll Talvane.dll|TalvaneAE.dll] [--html PAGE] "
                             "[Talvane.ini [Talvane_custom.ini]]\n"
                             "Without a file it checks the Talvane.ini and Talvane_custom.ini beside itself.\n");
        return 2;
    }

    CheckResult first;
    const PluginDll firstDll = options.rules == RulesChoice::Talvane || options.rules == RulesChoice::Both
                                   ? PluginDll::Talvane
                                   : PluginDll::TalvaneAE;
    if (!Check(options, firstDll, first)) {
        const ConfigReport& report = first.report;
        Print("%s\n", DescribeFileError(report.fileError).c_str());
        if (options.defaultPath && report.file == FileRead::Missing) {
            Print("Put talvane-check beside Talvane.ini (Data/SKSE/Plugins) and start it there, or give the "
                  "file: talvane-check path/to/Talvane.ini\n");
        }
        return 2;
    }
    ConfigWarnings warnings = first.report.warnings;
    if (options.rules == RulesChoice::Both) {
        CheckResult second;
        Check(options, PluginDll::TalvaneAE, second);
        warnings = MergeWarnings(first.report.warnings, second.report.warnings);
    }
    const SettingsRecord& settings = first.settings;

    Print("%s: version %d%s\n", options.path.c_str(), settings.Version,
          settings.Version == kConfigVersion ? "" : " (the plugin rewrites it in the current layout at the next start)");
    const char* customState =
        options.customPath == options.path
            ? "the same file, read once"
            : (first.report.customRead ? "read, its keys override"
               : first.report.customNotText             ? "can't be read as text, not used"
               : first.report.custom == FileRead::Failed ? "can't be read, not used"
                                                         : "none");
    Print("%s: %s\n", options.customPath.c_str(), customState);
    if (options.rules == RulesChoice::Both) {
        Print("Rules: those of Talvane.dll (%s) and TalvaneAE.dll (%s); a warning that holds for one of them "
              "only says so (--dll picks one)\n",
              RuntimeOf(PluginDll::Talvane), RuntimeOf(PluginDll::TalvaneAE));
    } else {
        Print("Rules: those of %s (%s), %s\n", DllName(firstDll), RuntimeOf(firstDll),
              options.rulesAsked ? "as asked with --dll" : "the plugin beside Talvane.ini");
    }
    // Every warning, however many: the plugin's log shows only the first of them per file.
    for (const auto& line : warnings) Print("%s\n", line.c_str());
    if (warnings.empty()) Print("No warnings.\n");
    PrintSettings(settings);
    if (!options.pagePath.empty()) {
        // "talvane-check --html Talvane.ini" reads as "check Talvane.ini as a page": the page must
        // never take the place of the settings it was drawn from.
        for (const std::string& read : {options.path, options.customPath}) {
            if (!SameFile(options.pagePath, read)) continue;
            Print("Can't write the page to %s: it is the settings file %s, which is left as it is; give the "
                  "page a name of its own, such as Talvane.html\n",
                  options.pagePath.c_str(), read.c_str());
            return 2;
        }
        // Under a settings file's name that is not there yet, the page would be read as that file
        // at the next start or reload.
        for (const char* name : {"Talvane.ini", "Talvane_custom.ini"}) {
            if (!SameText(FileNameOf(options.pagePath), name)) continue;
            Print("Can't write the page to %s: the plugin would read it as its settings file %s; give the page "
                  "a name of its own, such as Talvane.html\n",
                  options.pagePath.c_str(), name);
            return 2;
        }
        const PageSources sources{TALVANE_VERSION, options.path, options.customPath, customState, warnings};
        FileError error;
        std::vector<std::string> notes;
        const bool written =
            ReplaceFileContent(options.pagePath.c_str(), ProgressionPage(settings, sources), error, notes);
        for (const auto& note : notes) Print("%s\n", note.c_str());
        if (!written) {
            Print("%s\n", DescribeFileError(error).c_str());
            return 2;
        }
        Print("Page written to %s\n", options.pagePath.c_str());
    }
    return warnings.empty() ? 0 : 1;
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
    const int rc = Run(argc, argv);
    std::fflush(stdout);
    WaitIfOwnConsole();
    return rc;
}
