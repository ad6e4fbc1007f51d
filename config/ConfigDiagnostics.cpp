// Warnings about the layout and encoding of Talvane.ini and Talvane_custom.ini.
#include "config/ConfigDiagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "common/Utf8Path.h"
#include "config/IniNames.h"

std::string FormatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

namespace {

// UTF-16 text after its mark, little- or big-endian, as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian) {
    auto unit = [&](size_t at) -> uint32_t {
        const uint32_t a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Text whose every second byte is 0 in its first line, as Windows writes UTF-16 without a mark.
bool LooksLikeUnmarkedUtf16(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    size_t zeros = 0, pairs = 0;
    for (size_t i = 0; i + 1 < bytes.size() && pairs < 32; i += 2, ++pairs) {
        if ((bytes[i] == 0) != (bytes[i + 1] == 0)) ++zeros;
    }
    return zeros == pairs;
}

int LineOf(const std::string& text, size_t at) {
    int line = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) c = Lower(c);
    return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A name as players vary it: without regard to case, blanks, hyphens or underscores, and with
// either slash between the parts of a section name.
std::string Normalized(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '-' || c == '_') continue;
        out.push_back(c == '/' ? '\\' : Lower(c));
    }
    return out;
}

// Edit distance, for "did you mean" hints.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A spelling that a player may write, and the name the file uses for it.
struct Spelling {
    std::string written;  // normalized
    std::string name;
};
using Spellings = std::vector<Spelling>;

// The names players know the skills by, where they differ from the file's skill names by more
// than blanks and hyphens ("One-Handed" and "Heavy Armor" need no entry): the game's menus say
// Archery for Marksman and Speech for SpeechCraft; the rest are common variants.
const std::pair<const char*, uint32_t> kSkillAliases[] = {
    {"OneHand", 0},      {"TwoHand", 1},      {"Archery", 2},       {"Blocking", 3},   {"Smith", 4},
    {"HeavyArmour", 5},  {"LightArmour", 6},  {"Pickpocketing", 7}, {"Lockpick", 8},   {"Sneaking", 9},
    {"Speech", 11},      {"Enchantment", 17}, {"Enchant", 17},
};

// Each skill's file name and every alias, with prefix before them, as spellings of prefix and
// the file name.
void AddSkillSpellings(Spellings& spellings, const std::string& prefix) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        spellings.push_back({Normalized(prefix + kSkillNames[i]), prefix + kSkillNames[i]});
    }
    for (const auto& alias : kSkillAliases) {
        spellings.push_back({Normalized(prefix + alias.first), prefix + kSkillNames[alias.second]});
    }
}

Spellings PlainSpellings(const std::vector<std::string>& names) {
    Spellings spellings;
    for (const auto& n : names) spellings.push_back({Normalized(n), n});
    return spellings;
}

// " (did you mean X?)" for the closest spelling within two edits, or nothing; of two equally
// close, the first.
std::string Hint(const std::string& name, const Spellings& spellings) {
    const std::string written = Normalized(name);
    const Spelling* best = nullptr;
    size_t bestDistance = 3;
    for (const auto& candidate : spellings) {
        const size_t d = Distance(written, candidate.written);
        if (d < bestDistance) {
            bestDistance = d;
            best = &candidate;
        }
    }
    return best ? " (did you mean " + best->name + "?)" : std::string();
}

enum class SectionKind { General, SkillIntegers, SkillFloats, Levels, Legendary };

struct KnownSections {
    std::map<std::string, std::pair<std::string, SectionKind>> byLowerName;
    Spellings spellings;

    void Add(const std::string& name, SectionKind kind) {
        byLowerName.emplace(LowerText(name), std::make_pair(name, kind));
        spellings.push_back({Normalized(name), name});
    }

    KnownSections() {
        Add(ini::kGeneral, SectionKind::General);
        Add(ini::kSkillCaps, SectionKind::SkillIntegers);
        Add(ini::kSkillFormulaCaps, SectionKind::SkillIntegers);
        Add(ini::kSkillExpGainMults, SectionKind::SkillFloats);
        Add(ini::kLevelSkillExpMults, SectionKind::SkillFloats);
        for (const char* prefix : {ini::kSkillExpGainMultsByCharacterLevel, ini::kSkillExpGainMultsByBaseSkillLevel,
                                   ini::kLevelSkillExpMultsByCharacterLevel, ini::kLevelSkillExpMultsByBaseSkillLevel}) {
            for (uint32_t i = 0; i < kSkillCount; ++i) Add(ini::SkillSection(prefix, i), SectionKind::Levels);
            AddSkillSpellings(spellings, prefix);
        }
        for (const char* name : {ini::kPerksAtLevelUp, ini::kHealthAtLevelUp, ini::kMagickaAtLevelUp,
                                 ini::kStaminaAtLevelUp, ini::kCarryWeightAtHealthLevelUp,
                                 ini::kCarryWeightAtMagickaLevelUp, ini::kCarryWeightAtStaminaLevelUp}) {
            Add(name, SectionKind::Levels);
        }
        Add(ini::kLegendarySkill, SectionKind::Legendary);
    }
};

std::vector<std::string> KeysOf(SectionKind kind) {
    switch (kind) {
        case SectionKind::General: return {ini::kVersion, ini::kAuthor};
        case SectionKind::SkillIntegers: return {ini::kIntegerKeys, ini::kIntegerKeys + kSkillCount};
        case SectionKind::SkillFloats: return {ini::kFloatKeys, ini::kFloatKeys + kSkillCount};
        case SectionKind::Legendary:
            return {ini::kLegendaryKeepSkillLevel, ini::kHideLegendaryButton, ini::kSkillLevelEnableLegendary,
                    ini::kSkillLevelAfterLegendary};
        case SectionKind::Levels: break;
    }
    return {};
}

// The spellings that hint at a section's keys: its keys, and for the per-skill keys the skills'
// other names with the section's prefix.
Spellings KeySpellings(SectionKind kind) {
    Spellings spellings;
    switch (kind) {
        case SectionKind::SkillIntegers: AddSkillSpellings(spellings, "i"); break;
        case SectionKind::SkillFloats: AddSkillSpellings(spellings, "f"); break;
        default: spellings = PlainSpellings(KeysOf(kind)); break;
    }
    return spellings;
}

// The document's key order, as SimpleIni compares names: A-Z without regard to case, every other
// byte as the (signed) char it is, so "5\xC3\xA9" comes before "5a".
bool ComesFirstInKeyOrder(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const long cmp = static_cast<long>(Lower(a[i])) - static_cast<long>(Lower(b[i]));
        if (cmp != 0) return cmp < 0;
    }
    return a.size() < b.size();
}

// A level key as the loader reads it, and whether the whole name was that number.
bool IsWholeLevelNumber(const std::string& key) {
    size_t i = (key[0] == '-' || key[0] == '+') ? 1 : 0;
    if (i == key.size()) return false;
    int64_t value = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
        if (value < (int64_t(1) << 40)) value = value * 10 + (key[i] - '0');
    }
    return value <= 2147483647 || (key[0] == '-' && value == 2147483648LL);
}

}  // namespace

int LineOfKey(const KeyLines& lines, const std::string& section, const std::string& key) {
    const auto found = lines.find(std::make_pair(LowerText(section), LowerText(key)));
    return found == lines.end() ? 0 : found->second;
}

std::string EchoValue(const std::string& text) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    return quoted ? text : "\"" + text + "\"";
}

uint32_t ParseLevel(const char* name) {
    const char* p = name;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t value = 0;
    // Digits saturate far beyond the 32-bit limits, so any run of them clamps correctly.
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value < (int64_t(1) << 40)) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > 2147483647) value = 2147483647;
    if (value < -2147483648LL) value = -2147483648LL;
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

bool CanBeReadAsText(const std::string& bytes) {
    const bool marked = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                              (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (marked) return true;
    return !LooksLikeUnmarkedUtf16(bytes) && (bytes.empty() || bytes[0] != '\0');
}

std::string PrepareConfigText(const std::string& bytes, const std::string& fileName, ConfigWarnings& warnings) {
    std::string text;
    const bool littleMark = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool bigMark = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (littleMark || bigMark) {
        text = Utf16ToUtf8(bytes, 2, bigMark);
        warnings.push_back(FormatText("Warning: %s is saved as UTF-16 (\"Unicode\"); it was read as converted to "
                                      "UTF-8, but save it as ANSI or UTF-8",
                                      fileName.c_str()));
    } else if (LooksLikeUnmarkedUtf16(bytes)) {
        warnings.push_back(FormatText("Warning: %s looks like UTF-16 text without a byte-order mark, which can't be "
                                      "read: save it as ANSI or UTF-8",
                                      fileName.c_str()));
        return text;  // its first NUL would end it after one character anyway
    } else {
        text = bytes;
    }
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        if (!LooksLikeUnmarkedUtf16(bytes) || littleMark || bigMark) {
            warnings.push_back(FormatText("Warning: %s holds a NUL byte in line %d: reading stopped there, the rest "
                                          "of the file is not used",
                                          fileName.c_str(), LineOf(text, nul)));
        }
        text.resize(nul);
    }
    return text;
}

void CheckConfigLayout(const std::string& text, const std::string& fileName, bool isCustom,
                       ConfigWarnings& warnings, KeyLines* lines) {
    static const KnownSections known;
    const char* file = fileName.c_str();

    std::map<std::pair<std::string, std::string>, int> keyLines;  // (section, key), lower case: its last line
    std::map<std::pair<std::string, std::string>, int> firstLines;
    // A key given again: which warning says so, about which key. The line that is used is its last,
    // known only once the whole file is read.
    // A key that no section the plugin reads holds, or that its section doesn't know, is used on
    // none of its lines.
    struct Repeat {
        size_t warning;
        std::pair<std::string, std::string> name;
        bool used;
    };
    std::vector<Repeat> repeats;
    // Per level section: the level each key name gives, to find two names for one level.
    std::map<std::string, std::map<uint32_t, std::vector<std::string>>> levels;
    std::map<std::string, std::string> levelSectionNames;

    size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    int lineNumber = 0;
    std::string section;  // lower case; "" before the first section
    const std::pair<std::string, SectionKind>* kind = nullptr;
    bool sectionKnown = false;
    bool headerOpen = false;  // a '[' ended its line: the header goes on at the next line that isn't blank
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        ++lineNumber;
        // A line ends at "\r\n", "\n" or a lone "\r", as SimpleIni reads it.
        at = end;
        if (at < text.size()) at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;

        if (line.empty()) continue;
        // SimpleIni passes blanks and line ends after '[': the name of a header whose '[' ends its
        // line is read from the next line that isn't blank, whatever that line holds.
        const bool headerGoesOn = headerOpen;
        headerOpen = false;
        if (!headerGoesOn && (line[0] == ';' || line[0] == '#')) continue;
        if (headerGoesOn || line[0] == '[') {
            const std::string body = headerGoesOn ? line : line.substr(1);
            const size_t close = body.find(']');
            if (close == std::string::npos) {
                if (!headerGoesOn) {
                    warnings.push_back(FormatText("Warning: %s line %d: \"%s\" lacks its closing ']': it and the "
                                                  "keys below it, up to the next section, are not used",
                                                  file, lineNumber, line.c_str()));
                    headerOpen = Trim(body).empty();
                }
                // SimpleIni has already taken the text after '[' as the section name, and files the
                // keys below under that name (with the line ends in it), which no section has: they
                // belong neither to the section before nor to any other.
                section = "\n" + std::to_string(lineNumber);
                kind = nullptr;
                sectionKnown = false;
                continue;
            }
            const std::string name = Trim(body.substr(0, close));
            section = LowerText(name);
            const auto found = known.byLowerName.find(section);
            kind = found == known.byLowerName.end() ? nullptr : &found->second;
            sectionKnown = kind != nullptr;
            // A lone '[' and a known name with its ']' on the next line are one header, whose keys
            // are used: the warning given at the '[' (the last one, only blank lines lie between)
            // would say otherwise.
            if (headerGoesOn && sectionKnown) warnings.pop_back();
            if (!sectionKnown) {
                warnings.push_back(FormatText("Warning: %s line %d: unknown section [%s]%s; its keys are not used", file,
                                              lineNumber, name.c_str(), Hint(name, known.spellings).c_str()));
            } else if (kind->second == SectionKind::Levels) {
                levelSectionNames[section] = kind->first;
            }
            // SimpleIni passes over the rest of a header's line: a setting there is lost.
            const std::string rest = Trim(body.substr(close + 1));
            if (!rest.empty() && rest[0] != ';' && rest[0] != '#') {
                warnings.push_back(FormatText("Warning: %s line %d: \"%s\" after [%s] on the same line is not used; "
                                              "put it on a line of its own",
                                              file, lineNumber, rest.c_str(), name.c_str()));
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            warnings.push_back(FormatText("Warning: %s line %d: \"%s\" is not a setting (key = value) and is ignored",
                                          file, lineNumber, line.c_str()));
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        const auto name = std::make_pair(section, LowerText(key));
        const int firstLine = firstLines.emplace(name, lineNumber).first->second;
        keyLines[name] = lineNumber;
        const bool customVersion = sectionKnown && isCustom && kind->second == SectionKind::General &&
                                   LowerText(key) == LowerText(ini::kVersion);
        bool keyKnown = sectionKnown && kind->second == SectionKind::Levels;
        if (sectionKnown && !customVersion) {
            for (const auto& k : KeysOf(kind->second)) keyKnown = keyKnown || LowerText(k) == LowerText(key);
        }
        if (firstLine != lineNumber) {
            repeats.push_back({warnings.size(), name, !section.empty() && keyKnown});
            warnings.push_back(FormatText("Warning: %s line %d: %s is given again (first in line %d)", file, lineNumber,
                                          key.c_str(), firstLine));
            continue;
        }
        if (section.empty()) {
            warnings.push_back(FormatText("Warning: %s line %d: %s stands before any section and is not used", file,
                                          lineNumber, key.c_str()));
            continue;
        }
        if (!sectionKnown) continue;  // said once, at the section
        if (kind->second == SectionKind::Levels) {
            if (!IsWholeLevelNumber(key)) {
                // It still sets a level: the digits it starts with, or 0.
                warnings.push_back(FormatText("Warning: %s line %d: [%s] key \"%s\" is not a level number: it is "
                                              "read as level %d",
                                              file, lineNumber, kind->first.c_str(), key.c_str(),
                                              static_cast<int32_t>(ParseLevel(key.c_str()))));
            }
            levels[section][ParseLevel(key.c_str())].push_back(key);
            continue;
        }
        if (customVersion) continue;
        if (!keyKnown) {
            warnings.push_back(FormatText("Warning: %s line %d: unknown key %s in [%s]%s; it is not used", file,
                                          lineNumber, key.c_str(), kind->first.c_str(), Hint(key, KeySpellings(kind->second)).c_str()));
        }
    }

    // Of two names for one level the loader reads only the one first in name order (below): the
    // lines of the other are not used either.
    auto keepsItsLevel = [&](const std::pair<std::string, std::string>& name) {
        const auto section = levels.find(name.first);
        if (section == levels.end()) return true;
        const auto level = section->second.find(ParseLevel(name.second.c_str()));
        if (level == section->second.end()) return true;
        const std::string* first = &level->second[0];
        for (const auto& n : level->second) {
            if (ComesFirstInKeyOrder(n, *first)) first = &n;
        }
        return LowerText(*first) == name.second;
    };
    for (const auto& repeat : repeats) {
        warnings[repeat.warning] += repeat.used && keepsItsLevel(repeat.name)
                                        ? FormatText(": line %d is used", keyLines[repeat.name])
                                        : ": none of its lines is used";
    }
    if (lines) *lines = keyLines;

    // Two names for one level ("5" and "05"): the one first in name order, without regard to case,
    // is the one the loader keeps.
    for (const auto& sectionLevels : levels) {
        for (const auto& level : sectionLevels.second) {
            std::vector<std::string> names;
            for (const auto& name : level.second) {
                bool again = false;
                for (const auto& n : names) again = again || LowerText(n) == LowerText(name);
                if (!again) names.push_back(name);
            }
            if (names.size() < 2) continue;
            const std::string* used = &names[0];
            for (const auto& n : names) {
                if (ComesFirstInKeyOrder(n, *used)) used = &n;
            }
            std::string list, lineList;
            for (const auto& n : names) {
                list += (list.empty() ? "" : ", ") + n;
                lineList += (lineList.empty() ? "" : ", ") +
                            std::to_string(keyLines[std::make_pair(sectionLevels.first, LowerText(n))]);
            }
            warnings.push_back(FormatText("Warning: %s lines %s: [%s] keys %s all give level %d: only %s is used", file,
                                          lineList.c_str(), levelSectionNames[sectionLevels.first].c_str(),
                                          list.c_str(), static_cast<int32_t>(level.first), used->c_str()));
        }
    }
}
