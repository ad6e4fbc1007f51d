// Reading Talvane.ini, and Talvane_custom.ini over it, into Settings.
#include "config/Config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/IDebugLog.h"
#include "common/Utf8Path.h"
#include "config/IniNames.h"
#include "rules/Rules.h"

namespace {

constexpr int32_t kInt32Max = 2147483647;
constexpr int64_t kInt32Min = -2147483648LL;

// Digits accumulated into a 64-bit number saturate here, far beyond the 32-bit limits, so that
// any run of digits clamps correctly without overflowing the accumulator.
constexpr int64_t kAccumulatorLimit = int64_t(1) << 40;

int32_t ClampToInt32(int64_t value) {
    if (value > kInt32Max) return kInt32Max;
    if (value < kInt32Min) return static_cast<int32_t>(kInt32Min);
    return static_cast<int32_t>(value);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class IntegerText { Whole, Clamped, Invalid };

// An integer text: the whole text must be an optional sign and decimal digits, or "0x"/"0X" and
// hexadecimal digits; an empty text or one over 63 characters is invalid. The number is a 32-bit
// signed one on every build (the plugin's home platform has a 32-bit long), so a text beyond that
// range gives the nearest limit.
IntegerText ParseInteger(const char* text, int32_t& result) {
    if (!*text || std::strlen(text) > 63) return IntegerText::Invalid;
    int64_t value = 0;
    const char* p = text;
    bool negative = false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        p += 2;
        if (!*p) return IntegerText::Invalid;
        for (; *p; ++p) {
            const int digit = HexDigit(*p);
            if (digit < 0) return IntegerText::Invalid;
            if (value < kAccumulatorLimit) value = value * 16 + digit;
        }
    } else {
        negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!*p) return IntegerText::Invalid;
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') return IntegerText::Invalid;
            if (value < kAccumulatorLimit) value = value * 10 + (*p - '0');
        }
    }
    if (negative) value = -value;
    result = ClampToInt32(value);
    return result == value ? IntegerText::Whole : IntegerText::Clamped;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a value does in the game, for the warnings about values that switch a feature off, turn
// it around or ask for more than the game can hold.
enum class Meaning { Plain, ExperienceMultiplier, LevelUpReward, CarryWeight, Perks };

// One file being read: the document, how it is named in warnings, and whether it is a layer of
// overrides (only the keys it holds count) or the file that the plugin may rewrite.
struct Source {
    const CSimpleIniA& doc;
    std::string file;
    bool overrides;
    const KeyLines& lines;
    ConfigReport& report;

    // "<file> line <n>: [<section>] <key>", the start of every warning about one key.
    std::string Where(const char* section, const char* key) const {
        const int line = LineOfKey(lines, section, key);
        return line ? FormatText("%s line %d: [%s] %s", file.c_str(), line, section, key)
                    : FormatText("%s [%s] %s", file.c_str(), section, key);
    }
    void Warn(const char* section, const char* key, const std::string& what) const {
        report.warnings.push_back("Warning: " + Where(section, key) + what);
    }
};

// Where a comment starts in a value (";" or "#" after some text), or npos. SimpleIni takes a
// comment only at the start of a line; after a value it is part of the value.
size_t CommentInValue(const std::string& text) {
    const size_t at = text.find_first_of(";#");
    if (at == std::string::npos || at == 0) return std::string::npos;
    return text.find_first_not_of(" \t") < at ? at : std::string::npos;
}

// The rest of a warning about a value that isn't of its key's type: " = <value> <is not>: <what
// to write>; <used> is used". readsAs tells whether a text is wholly a value of the key's type.
template <typename ReadsAs>
std::string NotReadable(const std::string& text, const char* isNot, const std::string& used, ReadsAs readsAs) {
    const std::string shown = EchoValue(text);
    if (CommentInValue(text) != std::string::npos) {
        // The same words for every type, so that a player can see why "150 ; was 100" and
        // "2 # double" don't end alike.
        return FormatText(" = %s has a comment after its value; put comments on a line of their own. After a value "
                          "a comment counts as part of it: a whole number then takes its default, a decimal number "
                          "or true/false keeps the value before the comment. Here %s is used",
                          shown.c_str(), used.c_str());
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"' && readsAs(text.substr(1, text.size() - 2))) {
        return FormatText(" = %s %s: write it without the quotes; %s is used", shown.c_str(), isNot, used.c_str());
    }
    return FormatText(" = %s %s: %s is used", shown.c_str(), isNot, used.c_str());
}

bool IsWholeNumber(const std::string& text) {
    int32_t ignored = 0;
    return ParseInteger(text.c_str(), ignored) != IntegerText::Invalid;
}

bool IsWholeFloat(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == '\0';
}

// A text that SimpleIni reads as true or false on its own.
bool IsFlag(const std::string& text) {
    CSimpleIniA doc;
    doc.SetValue("s", "k", text.c_str());
    return doc.GetBoolValue("s", "k", false) == doc.GetBoolValue("s", "k", true);
}

// Reads an integer key into value; false when the key is absent (value untouched unless the
// source is the full file, where it takes the default).
bool ReadInteger(const Source& src, const char* section, const char* key, int32_t defaultValue, int32_t& value,
                 Meaning meaning = Meaning::Plain) {
    const char* text = src.doc.GetValue(section, key, nullptr);
    if (!text) {
        if (!src.overrides) value = defaultValue;
        return !src.overrides;
    }
    int32_t read = 0;
    switch (ParseInteger(text, read)) {
        case IntegerText::Whole:
            value = read;
            break;
        case IntegerText::Clamped:
            value = read;
            src.Warn(section, key, FormatText(" = %s is beyond the range of a setting: %d is used", text, value));
            break;
        case IntegerText::Invalid:
            value = defaultValue;
            src.Warn(section, key,
                     NotReadable(text, "is not a whole number", FormatText("%d (the default)", value), IsWholeNumber));
            break;
    }
    if (meaning == Meaning::LevelUpReward && value < 0) {
        src.Warn(section, key, FormatText(" is %d: level-ups from there on take it away", value));
    } else if (meaning == Meaning::CarryWeight && value < 0) {
        // The game's carry-weight setting is a float made from the unsigned value.
        src.Warn(section, key,
                 FormatText(" is %d: a carry weight below 0 is read as %u, so level-ups from there on add that much "
                            "carry weight; write 0 for none",
                            value, static_cast<uint32_t>(value)));
    }
    return true;
}

// Reads a float key: the longest leading number of the text, 0.0 when there is none; an absent
// key reads 1.0 (an empty value is 0.0). A value that is not finite never reaches the game: the
// key's default, 1.0, is used instead.
bool ReadFloat(const Source& src, const char* section, const char* key, float& value, Meaning meaning) {
    const char* text = src.doc.GetValue(section, key, nullptr);
    if (!text) {
        if (!src.overrides) value = 1.0f;
        return !src.overrides;
    }
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    const bool outOfRange = errno == ERANGE;
    const float read = static_cast<float>(number);
    if (!std::isfinite(read)) {
        value = 1.0f;
        // A number beyond a float's range, as opposed to the words for infinity and not-a-number.
        const bool tooLarge = !std::isnan(number) && (std::isfinite(number) || outOfRange);
        src.Warn(section, key,
                 FormatText(tooLarge ? " = %s is too large for the game (a setting holds at most about 3.4e38): 1 (the "
                                       "default) is used"
                                     : " = %s is not a finite number: 1 (the default) is used",
                            text));
        return true;
    }
    value = read;
    if (!*text || end == text || *end) {
        const std::string used = FormatText("%g", static_cast<double>(value));
        std::string pointed = text;
        const size_t comma = pointed.find(',');
        if (comma != std::string::npos) pointed[comma] = '.';
        if (comma != std::string::npos && CommentInValue(text) == std::string::npos && IsWholeFloat(pointed)) {
            src.Warn(section, key,
                     FormatText(" = %s is not a number: write %s (a point, not a comma); %s is used",
                                EchoValue(text).c_str(), pointed.c_str(), used.c_str()));
        } else {
            src.Warn(section, key, NotReadable(text, "is not a number", used, IsWholeFloat));
        }
    }
    if (!src.overrides) {
        // The rewrite keeps two decimals.
        const std::string written = FormatText("%.2f", static_cast<double>(value));
        if (std::strtof(written.c_str(), nullptr) != value) {
            src.Warn(section, key,
                     FormatText(" = %s is written as %s when the plugin rewrites the file", text, written.c_str()));
        }
    }
    const double shown = static_cast<double>(value);
    if (meaning == Meaning::ExperienceMultiplier && value == 0.0f) {
        src.Warn(section, key, " is 0: that experience is switched off");
    } else if (meaning == Meaning::ExperienceMultiplier && value < 0.0f) {
        src.Warn(section, key, FormatText(" is %g: that experience is taken away instead of given", shown));
    } else if (meaning == Meaning::Perks && value < 0.0f) {
        // A level-up's perks never go below 0.
        src.Warn(section, key,
                 FormatText(" is %g: level-ups from there on give no perks (a level-up can't take perks away)", shown));
    } else if (meaning == Meaning::Perks && value > static_cast<float>(kMaxPerksPerLevelUp)) {
        const uint32_t level = ParseLevel(key);
        src.Warn(section, key,
                 FormatText(" = %s is more perks than a level-up can give: from level %u on each level-up gives %d, "
                            "and the game's perk count holds at most %d",
                            text, level < 2 ? 2u : level, kMaxPerksPerLevelUp, kMaxPerkCount));
    }
    return true;
}

// SimpleIni's rule: "1", "t", "y", "on" are true, "0", "f", "n", "off" false; anything else the
// default.
bool ReadBool(const Source& src, const char* section, const char* key, bool defaultValue, bool& value) {
    const char* text = src.doc.GetValue(section, key, nullptr);
    if (!text) {
        if (!src.overrides) value = defaultValue;
        return !src.overrides;
    }
    const bool read = src.doc.GetBoolValue(section, key, defaultValue);
    const bool readOther = src.doc.GetBoolValue(section, key, !defaultValue);
    value = read;
    const std::string used = std::string(read ? "true" : "false") + (read != readOther ? " (the default)" : "");
    // A comment after a flag's value doesn't change what its first letters say, but it is said all
    // the same: the same line after a whole number would lose the number.
    if (read != readOther || CommentInValue(text) != std::string::npos) {
        src.Warn(section, key, NotReadable(text, "is neither true nor false", used, IsFlag));
    }
    return true;
}

void ReadSkillIntegers(const Source& src, const char* section, SkillTable<uint32_t>& table, const char* capMeaning) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        int32_t value = 0;
        if (!ReadInteger(src, section, ini::kIntegerKeys[i], 100, value)) continue;
        table.Set(i, static_cast<uint32_t>(value));
        if (value < 0 && src.doc.GetValue(section, ini::kIntegerKeys[i], nullptr)) {
            src.Warn(section, ini::kIntegerKeys[i],
                     FormatText(" is %d: a cap below 0 is read as %u, so %s", value, static_cast<uint32_t>(value),
                                FormatText(capMeaning, kSkillNames[i]).c_str()));
        }
    }
}

void ReadSkillFloats(const Source& src, const char* section, SkillTable<float>& table) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        float value = 0.0f;
        if (ReadFloat(src, section, ini::kFloatKeys[i], value, Meaning::ExperienceMultiplier)) table.Set(i, value);
    }
}

// Keys come in the document's order (by name, without regard to case), not in file order: of two
// names for one level, such as "5" and "05", the first in that order wins. A layer of overrides
// replaces the levels it names and leaves the others.
template <typename T, typename ReadValue>
void ReadLevelSection(const Source& src, const char* section, LevelTable<T>& table, T levelOneDefault,
                      ReadValue readValue) {
    CSimpleIniA::TNamesDepend keys;
    src.doc.GetAllKeys(section, keys);
    LevelTable<T> read;
    for (const auto& key : keys) {
        const uint32_t level = ParseLevel(key.pItem);
        // The other names of a level are not used: what their values would do is not said.
        if (read.Entries().count(level) == 0) read.Insert(level, readValue(key.pItem));
    }
    for (const auto& entry : read.Entries()) {
        if (src.overrides) {
            table.Set(entry.first, entry.second);
        } else {
            table.Insert(entry.first, entry.second);
        }
    }
    if (!src.overrides) table.Insert(1, levelOneDefault);
}

// A character is at level 1 or above and level-ups reach level 2 and above, while every table
// has an entry at level 1: the value at level 0 of a table by character level is never in
// effect, so what it would do in the game is not said. A skill's level can be 0.
Meaning MeaningAtLevel(const char* key, Meaning meaning, bool byCharacterLevel) {
    return byCharacterLevel && ParseLevel(key) == 0 ? Meaning::Plain : meaning;
}

void ReadLevelSection(const Source& src, const char* section, LevelTable<float>& table, Meaning meaning,
                      bool byCharacterLevel = true) {
    ReadLevelSection(src, section, table, 1.0f, [&](const char* key) {
        float value = 1.0f;
        ReadFloat(src, section, key, value, MeaningAtLevel(key, meaning, byCharacterLevel));
        return value;
    });
}

void ReadLevelSection(const Source& src, const char* section, LevelTable<uint32_t>& table, int32_t perKeyDefault,
                      uint32_t levelOneDefault, Meaning meaning = Meaning::LevelUpReward) {
    ReadLevelSection(src, section, table, levelOneDefault, [&](const char* key) {
        int32_t value = perKeyDefault;
        ReadInteger(src, section, key, perKeyDefault, value, MeaningAtLevel(key, meaning, true));
        return static_cast<uint32_t>(value);
    });
}

// Notes where each level of PerksAtLevelUp that this file sets came from, as the table took it:
// the first key of a level in the document's order, over an earlier file's only for overrides.
void NotePerkSources(const Source& src) {
    CSimpleIniA::TNamesDepend keys;
    src.doc.GetAllKeys(ini::kPerksAtLevelUp, keys);
    std::map<uint32_t, std::string> sources;
    for (const auto& key : keys) {
        sources.emplace(ParseLevel(key.pItem), src.Where(ini::kPerksAtLevelUp, key.pItem) + " = " +
                                                   src.doc.GetValue(ini::kPerksAtLevelUp, key.pItem, ""));
    }
    for (const auto& source : sources) {
        if (src.overrides) {
            src.report.perkSources[source.first] = source.second;
        } else {
            src.report.perkSources.emplace(source.first, source.second);
        }
    }
}

void ReadSkillLevelSections(const Source& src, const char* prefix,
                            std::array<LevelTable<float>, kSkillCount>& tables, bool byCharacterLevel) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        ReadLevelSection(src, ini::SkillSection(prefix, i).c_str(), tables[i], Meaning::ExperienceMultiplier,
                         byCharacterLevel);
    }
}

void ReadUnsigned(const Source& src, const char* section, const char* key, int32_t defaultValue, uint32_t& field) {
    int32_t value = 0;
    if (ReadInteger(src, section, key, defaultValue, value)) field = static_cast<uint32_t>(value);
}

// TalvaneAE.dll has no legendary rules: a legendary setting other than the default does nothing
// there, which a player who set it would not guess.
void CheckLegendaryUse(const Source& src, const SettingsRecord& s) {
    if (src.report.dll != PluginDll::TalvaneAE) return;
    const struct {
        const char* key;
        bool isDefault;
    } keys[] = {
        {ini::kLegendaryKeepSkillLevel, !s.bLegendaryKeepSkillLevel},
        {ini::kHideLegendaryButton, s.bHideLegendaryButton},
        {ini::kSkillLevelEnableLegendary, s.iSkillLevelEnableLegendary == 100},
        {ini::kSkillLevelAfterLegendary, s.iSkillLevelAfterLegendary == 0},
    };
    for (const auto& k : keys) {
        const char* text = src.doc.GetValue(ini::kLegendarySkill, k.key, nullptr);
        if (!text || k.isDefault) continue;
        src.Warn(ini::kLegendarySkill, k.key,
                 FormatText(" = %s has no effect on game runtime 1.6: TalvaneAE.dll leaves legendary skills as the "
                            "game has them",
                            text));
    }
}

void ReadSettings(const Source& src, SettingsRecord& s) {
    if (!src.overrides) {
        // A layer of overrides has no version of its own: Talvane.ini's decides on the rewrite.
        int32_t version = 0;
        ReadInteger(src, ini::kGeneral, ini::kVersion, 0, version);
        s.Version = version;
    }
    if (const char* author = src.doc.GetValue(ini::kGeneral, ini::kAuthor, src.overrides ? nullptr : ini::kDefaultAuthor)) {
        s.Author = author;
    }

    ReadSkillIntegers(src, ini::kSkillCaps, s.SkillCaps, "%s rises without a cap (a cap of 0 stops it from rising)");
    ReadSkillIntegers(src, ini::kSkillFormulaCaps, s.SkillFormulaCaps,
                      "the game's formulas use %s's whole level, without a cap");

    ReadSkillFloats(src, ini::kSkillExpGainMults, s.SkillExpGainMults);
    ReadSkillLevelSections(src, ini::kSkillExpGainMultsByCharacterLevel, s.SkillExpGainMultsByCharacterLevel, true);
    ReadSkillLevelSections(src, ini::kSkillExpGainMultsByBaseSkillLevel, s.SkillExpGainMultsByBaseSkillLevel, false);

    ReadSkillFloats(src, ini::kLevelSkillExpMults, s.LevelSkillExpMults);
    ReadSkillLevelSections(src, ini::kLevelSkillExpMultsByCharacterLevel, s.LevelSkillExpMultsByCharacterLevel, true);
    ReadSkillLevelSections(src, ini::kLevelSkillExpMultsByBaseSkillLevel, s.LevelSkillExpMultsByBaseSkillLevel, false);

    ReadLevelSection(src, ini::kPerksAtLevelUp, s.PerksAtLevelUp, Meaning::Perks);
    NotePerkSources(src);
    ReadLevelSection(src, ini::kHealthAtLevelUp, s.HealthAtLevelUp, 10, 10);
    ReadLevelSection(src, ini::kMagickaAtLevelUp, s.MagickaAtLevelUp, 10, 10);
    ReadLevelSection(src, ini::kStaminaAtLevelUp, s.StaminaAtLevelUp, 10, 10);
    // A value that isn't a number gives 5 in every carry-weight table, even where level 1 is 0.
    ReadLevelSection(src, ini::kCarryWeightAtHealthLevelUp, s.CarryWeightAtHealthLevelUp, 5, 0, Meaning::CarryWeight);
    ReadLevelSection(src, ini::kCarryWeightAtStaminaLevelUp, s.CarryWeightAtStaminaLevelUp, 5, 5, Meaning::CarryWeight);
    ReadLevelSection(src, ini::kCarryWeightAtMagickaLevelUp, s.CarryWeightAtMagickaLevelUp, 5, 0, Meaning::CarryWeight);

    ReadBool(src, ini::kLegendarySkill, ini::kLegendaryKeepSkillLevel, false, s.bLegendaryKeepSkillLevel);
    ReadBool(src, ini::kLegendarySkill, ini::kHideLegendaryButton, true, s.bHideLegendaryButton);
    ReadUnsigned(src, ini::kLegendarySkill, ini::kSkillLevelEnableLegendary, 100, s.iSkillLevelEnableLegendary);
    ReadUnsigned(src, ini::kLegendarySkill, ini::kSkillLevelAfterLegendary, 0, s.iSkillLevelAfterLegendary);
    CheckLegendaryUse(src, s);
}

// The levels whose perks are added up for the warning about the perk count: the level of most
// finished characters and then some (the settings table of talvane-check ends there too).
constexpr uint32_t kPerkCheckLevels = 100;

// The game's perk count is one byte: perks given beyond 255 that the player hasn't spent are lost.
void CheckPerkTotal(const SettingsRecord& s, ConfigReport& report) {
    int32_t total = 0;
    for (uint32_t level = 2; level <= kPerkCheckLevels; ++level) {
        total += PerksForLevelUp(s.PerksAtLevelUp, level);
        if (total <= kMaxPerkCount) continue;
        const auto& entries = s.PerksAtLevelUp.Entries();
        const auto inEffect = entries.upper_bound(level);
        if (inEffect == entries.begin()) return;
        const auto source = report.perkSources.find(std::prev(inEffect)->first);
        if (source == report.perkSources.end()) return;
        report.warnings.push_back(FormatText("Warning: %s gives %d perks in all by level %u, more than the %d that "
                                             "the game's perk count holds: perks not spent by then are lost",
                                             source->second.c_str(), total, level, kMaxPerkCount));
        return;
    }
}

// Parses a file's text into doc, with the warnings about its encoding and layout and the line of
// every key. False when memory ran out (SimpleIni's -2).
bool ParseText(CSimpleIniA& doc, const std::string& bytes, const std::string& fileName, bool isCustom,
               ConfigWarnings& warnings, KeyLines& lines) {
    const std::string text = FileTextAsUtf8(PrepareConfigText(bytes, fileName, warnings));
    CheckConfigLayout(text, fileName, isCustom, warnings, &lines);
    return doc.LoadData(text.data(), text.size()) >= 0;
}

// One file's warnings, from..to in the report. A file full of garbage must not fill the disk
// with its log: the rest are counted, and talvane-check shows them all.
void LogWarnings(const ConfigReport& report, size_t from, size_t to, const std::string& fileName) {
    size_t logged = 0;
    for (size_t i = from; i < to; ++i) {
        if (logged == kLoggedWarningsPerFile) {
            const unsigned more = static_cast<unsigned>(to - i);
            _MESSAGE("%u more %s about %s %s not logged; talvane-check lists them all", more,
                     more == 1 ? "warning" : "warnings", fileName.c_str(), more == 1 ? "is" : "are");
            return;
        }
        _MESSAGE("%s", report.warnings[i].c_str());
        ++logged;
    }
}

// The warnings last written to the log: a reload that changes no value repeats them only when
// they are not the same (a typo fixed or made leaves the values but not the warnings).
ConfigWarnings g_loggedConfigWarnings;
std::string g_loadedConfigPath;

// The warnings of both files, at most kLoggedWarningsPerFile of each.
void LogConfigWarnings(const ConfigReport& report, const std::string& path, const std::string& customPath) {
    const size_t customFrom = std::min(report.customWarningsFrom, report.warnings.size());
    LogWarnings(report, 0, customFrom, FileNameOf(path));
    LogWarnings(report, customFrom, report.warnings.size(), FileNameOf(customPath));
    g_loggedConfigWarnings = report.warnings;
}

// The lines that follow loading: what became of Talvane_custom.ini, then the warnings.
void LogCustomFileAndWarnings(const ConfigReport& report, const std::string& path, const std::string& customPath) {
    if (report.customRead) {
        _MESSAGE("Custom settings read from %s", customPath.c_str());
    } else if (report.customNotText) {
        _MESSAGE("Custom settings in %s can't be read as text: none of them is used", customPath.c_str());
    }
    LogConfigWarnings(report, path, customPath);
}

// The failed read, in the loader's own line and then in words: which file and why.
void LogLoadFailure(const ConfigReport& report) {
    _MESSAGE("Can't load config file ret:%d errno:%d", report.rc, report.fileError.number);
    _MESSAGE("%s", DescribeFileError(report.fileError).c_str());
}

}  // namespace

const std::string& LoadedConfigPath() { return g_loadedConfigPath; }

std::string CustomConfigPath(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Talvane_custom.ini";
}

void ReadConfigFile(SettingsRecord& settings, CSimpleIniA& doc, const std::string& path, ConfigReport& report,
                    bool defaultsWhenUnreadable, ReadMode mode) {
    std::string bytes;
    report.file = ReadWholeFile(path.c_str(), bytes, report.fileError, mode);
    report.rc = report.file == FileRead::Failed ? SI_FILE : SI_OK;
    if (report.file == FileRead::Failed && !defaultsWhenUnreadable) return;
    KeyLines lines;
    if (report.file == FileRead::Read && !ParseText(doc, bytes, FileNameOf(path), false, report.warnings, lines)) {
        report.rc = SI_NOMEM;
        report.file = FileRead::Failed;
        report.fileError.reason = "not enough memory to read it";
        doc.Reset();
        if (!defaultsWhenUnreadable) return;
    }
    ReadSettings(Source{doc, FileNameOf(path), false, lines, report}, settings);
}

namespace {

void ReadCustomFile(SettingsRecord& settings, const std::string& customPath, ConfigReport& report, ReadMode mode) {
    report.customWarningsFrom = report.warnings.size();
    std::string bytes;
    FileError error;
    const std::string fileName = FileNameOf(customPath);
    report.custom = ReadWholeFile(customPath.c_str(), bytes, error, mode);
    report.customErrno = error.number;
    switch (report.custom) {
        case FileRead::Missing:
            return;
        case FileRead::Failed:
            if (error.number == ENOTDIR) {  // no folder there, so no file either
                report.custom = FileRead::Missing;
                return;
            }
            report.warnings.push_back(FormatText("Warning: can't read %s (errno:%d): its settings are not used",
                                                 customPath.c_str(), error.number));
            return;
        case FileRead::Read:
            break;
    }
    CSimpleIniA doc(false, false, false);
    KeyLines lines;
    if (!ParseText(doc, bytes, fileName, true, report.warnings, lines)) {
        report.custom = FileRead::Failed;
        report.warnings.push_back(FormatText("Warning: can't read %s (out of memory): its settings are not used",
                                             customPath.c_str()));
        return;
    }
    if (!CanBeReadAsText(bytes)) {
        report.customNotText = true;
        return;
    }
    ReadSettings(Source{doc, fileName, true, lines, report}, settings);
    report.customRead = true;
}

}  // namespace

void ApplyCustomConfig(SettingsRecord& settings, const std::string& customPath, ConfigReport& report,
                       ReadMode mode) {
    ReadCustomFile(settings, customPath, report, mode);
    CheckPerkTotal(settings, report);
}

#if TALVANE_AE

bool LoadConfig(SettingsRecord& settings, const std::string& path) {
    _MESSAGE("Config file path:%s", path.c_str());
    g_loadedConfigPath = path;

    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    ReadConfigFile(settings, doc, path, report, false);
    if (report.file == FileRead::Failed) {
        LogLoadFailure(report);
        return false;
    }
    _MESSAGE("INI version: %d", settings.Version);

    bool result = true;
    if (report.file == FileRead::Missing) {
        _MESSAGE("Config file does not exist. Trying to create.");
        result = UpdateConfigFile(settings, doc, path.c_str());
    } else if (settings.Version != kConfigVersion) {
        _MESSAGE("Config file is outdated. Updating.");
        result = UpdateConfigFile(settings, doc, path.c_str());
    }

    const std::string customPath = CustomConfigPath(path);
    ApplyCustomConfig(settings, customPath, report);
    LogCustomFileAndWarnings(report, path, customPath);
    return result;
}

#else

void LoadConfigFrom(SettingsRecord& settings, const std::string& path) {
    g_loadedConfigPath = path;
    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    // A file that is there but can't be read holds the player's settings all the same: the game
    // runs on the defaults, and the file is neither backed up nor replaced.
    ReadConfigFile(settings, doc, path, report, true);
    if (report.file == FileRead::Failed) {
        LogLoadFailure(report);
    } else {
        _MESSAGE("INI version: %d", settings.Version);
        if (settings.Version != kConfigVersion) {
            _MESSAGE("INI file is outdated, try to update INI file...");
            UpdateConfigFile(settings, doc, path.c_str());
        }
    }

    const std::string customPath = CustomConfigPath(path);
    ApplyCustomConfig(settings, customPath, report);
    LogCustomFileAndWarnings(report, path, customPath);
}

#endif

namespace {

// Why a file couldn't be read, in words a player can act on.
std::string ReadFailure(const std::string& path, int rc, int fileErrno) {
    if (rc == SI_NOMEM) return FormatText("can't read %s (out of memory)", path.c_str());
    FileError error;
    error.action = "read";
    error.path = path;
    error.number = fileErrno;
    // Windows refuses to open a folder as it refuses a locked file: only a look at the path tells.
    if (fileErrno == EACCES && SystemErrorText(error) == kFolderHasThatName) {
        return FormatText("can't read %s (errno:%d): %s", path.c_str(), fileErrno, kFolderHasThatName);
    }
    if (fileErrno == EACCES) {
        return FormatText("can't read %s (errno:%d): another program has it open for writing or locked, or it "
                          "may not be read",
                          path.c_str(), fileErrno);
    }
    return FormatText("can't read %s (errno:%d)", path.c_str(), fileErrno);
}

void NotReloaded(const std::string& why) {
    _MESSAGE("Settings not reloaded: %s; the settings in use stay as they are", why.c_str());
}

// The reload itself, with the reloads' lock held.
Reload ReloadHeld(const std::string& path) {
    // Built whole off to the side: the rules go on with the record in use meanwhile.
    SettingsRecord next;
    CSimpleIniA doc(false, false, false);
    ConfigReport report;
    ReadConfigFile(next, doc, path, report, false, ReadMode::NotWhileWritten);
    if (report.file == FileRead::Failed) {
        NotReloaded(ReadFailure(path, report.rc, report.fileError.number));
        return Reload::Kept;
    }
    const std::string customPath = CustomConfigPath(path);
    ApplyCustomConfig(next, customPath, report, ReadMode::NotWhileWritten);
    if (report.custom == FileRead::Failed) {
        NotReloaded(ReadFailure(customPath, report.customErrno ? SI_FILE : SI_NOMEM, report.customErrno));
        return Reload::Kept;
    }

    std::string files;
    if (report.file == FileRead::Missing) {
        if (report.custom == FileRead::Missing) {
            // Most likely a mod manager putting its files back in place: nothing to go by.
            NotReloaded(FormatText("neither %s nor %s is there", path.c_str(), customPath.c_str()));
            return Reload::Kept;
        }
        _MESSAGE("%s is missing: its values are the defaults until it is written at the next start", path.c_str());
        // A custom file that holds no text gives none of its settings.
        files = report.customRead ? customPath + " over the defaults" : std::string("the defaults");
    } else {
        if (next.Version != kConfigVersion) {
            _MESSAGE("%s is outdated (version %d): it is rewritten at the next start, nothing is written now",
                     path.c_str(), next.Version);
        }
        files = report.customRead ? path + " and " + customPath : path;
    }
    if (report.customNotText) {
        _MESSAGE("Custom settings in %s can't be read as text: none of them is used", customPath.c_str());
    }

    const uint32_t changed = CountChangedValues(SettingsInUse(), next);
    if (changed == 0) {
        _MESSAGE("Settings unchanged (read from %s)", files.c_str());
        if (report.warnings != g_loggedConfigWarnings) LogConfigWarnings(report, path, customPath);
        return Reload::Unchanged;
    }
    PublishNewSettings(std::move(next));
    _MESSAGE("Settings reloaded from %s: %u value%s changed", files.c_str(), changed, changed == 1 ? "" : "s");
    LogConfigWarnings(report, path, customPath);
    return Reload::Changed;
}

}  // namespace

Reload ReloadConfig(const std::string& path) {
    static std::mutex reloading;
    std::lock_guard<std::mutex> guard(reloading);
    // The host calls this on the game's main thread, through code that no exception may cross: a
    // file too large for the memory left must not end the game.
    const SettingsRecord* const inUse = &SettingsInUse();
    try {
        return ReloadHeld(path);
    } catch (const std::bad_alloc&) {
        if (&SettingsInUse() == inUse) {
            _MESSAGE("Settings not reloaded: out of memory; the settings in use stay as they are");
            return Reload::Kept;
        }
        _MESSAGE("Not every warning of this reload could be logged: out of memory");
        return Reload::Changed;
    }
}
