// Reading Talvane.ini into Settings.
#include "config/Config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/IDebugLog.h"
#include "config/IniNames.h"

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

// An integer value: the whole text must be an optional sign and decimal digits, or "0x"/"0X" and
// hexadecimal digits. Anything else, an empty text or one over 63 characters, gives the default.
// The number is a 32-bit signed one on every build (the plugin's home platform has a 32-bit long),
// so a text beyond that range gives the nearest limit.
int32_t ReadInteger(const CSimpleIniA& doc, const char* section, const char* key, int32_t defaultValue) {
    const char* text = doc.GetValue(section, key, nullptr);
    if (!text || !*text || std::strlen(text) > 63) return defaultValue;

    int64_t value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* p = text + 2;
        if (!*p) return defaultValue;
        for (; *p; ++p) {
            const int digit = HexDigit(*p);
            if (digit < 0) return defaultValue;
            if (value < kAccumulatorLimit) value = value * 16 + digit;
        }
        return ClampToInt32(value);
    }

    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!*p) return defaultValue;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return defaultValue;
        if (value < kAccumulatorLimit) value = value * 10 + (*p - '0');
    }
    return ClampToInt32(negative ? -value : value);
}

// A float value: the longest leading number of the text, 0.0 when there is none. The default text
// applies only to an absent key, so an empty value reads 0.0.
float ReadFloat(const CSimpleIniA& doc, const char* section, const char* key) {
    const char* text = doc.GetValue(section, key, "1.00");
    return static_cast<float>(std::strtod(text, nullptr));
}

bool ReadBool(const CSimpleIniA& doc, const char* section, const char* key, bool defaultValue) {
    return doc.GetBoolValue(section, key, defaultValue);
}

// A level key: leading blanks, an optional sign and the digits up to the first other character;
// no digits give 0, a number beyond the signed 32-bit range its nearest limit. Stored unsigned,
// so "-1" is the greatest level.
uint32_t ParseLevel(const char* name) {
    const char* p = name;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value < kAccumulatorLimit) value = value * 10 + (*p - '0');
    }
    return static_cast<uint32_t>(ClampToInt32(negative ? -value : value));
}

void ReadSkillIntegers(const CSimpleIniA& doc, const char* section, SkillTable<uint32_t>& table) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        table.Set(i, static_cast<uint32_t>(ReadInteger(doc, section, ini::kIntegerKeys[i], 100)));
    }
}

void ReadSkillFloats(const CSimpleIniA& doc, const char* section, SkillTable<float>& table) {
    for (uint32_t i = 0; i < kSkillCount; ++i) table.Set(i, ReadFloat(doc, section, ini::kFloatKeys[i]));
}

// Keys come in the document's order (by name, without regard to case), not in file order: of two
// names for one level, such as "5" and "05", the first in that order wins.
void ReadLevelSection(const CSimpleIniA& doc, const char* section, LevelTable<float>& table) {
    CSimpleIniA::TNamesDepend keys;
    doc.GetAllKeys(section, keys);
    for (const auto& key : keys) table.Insert(ParseLevel(key.pItem), ReadFloat(doc, section, key.pItem));
    table.Insert(1, 1.0f);
}

void ReadLevelSection(const CSimpleIniA& doc, const char* section, LevelTable<uint32_t>& table,
                      int32_t perKeyDefault, uint32_t levelOneDefault) {
    CSimpleIniA::TNamesDepend keys;
    doc.GetAllKeys(section, keys);
    for (const auto& key : keys) {
        table.Insert(ParseLevel(key.pItem), static_cast<uint32_t>(ReadInteger(doc, section, key.pItem, perKeyDefault)));
    }
    table.Insert(1, levelOneDefault);
}

void ReadSkillLevelSections(const CSimpleIniA& doc, const char* prefix,
                            std::array<LevelTable<float>, kSkillCount>& tables) {
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        ReadLevelSection(doc, ini::SkillSection(prefix, i).c_str(), tables[i]);
    }
}

void ReadSettings(const CSimpleIniA& doc, SettingsRecord& s) {
    s.Version = ReadInteger(doc, ini::kGeneral, ini::kVersion, 0);
    s.Author = doc.GetValue(ini::kGeneral, ini::kAuthor, ini::kDefaultAuthor);
    _MESSAGE("INI version: %d", s.Version);

    ReadSkillIntegers(doc, ini::kSkillCaps, s.SkillCaps);
    ReadSkillIntegers(doc, ini::kSkillFormulaCaps, s.SkillFormulaCaps);

    ReadSkillFloats(doc, ini::kSkillExpGainMults, s.SkillExpGainMults);
    ReadSkillLevelSections(doc, ini::kSkillExpGainMultsByCharacterLevel, s.SkillExpGainMultsByCharacterLevel);
    ReadSkillLevelSections(doc, ini::kSkillExpGainMultsByBaseSkillLevel, s.SkillExpGainMultsByBaseSkillLevel);

    ReadSkillFloats(doc, ini::kLevelSkillExpMults, s.LevelSkillExpMults);
    ReadSkillLevelSections(doc, ini::kLevelSkillExpMultsByCharacterLevel, s.LevelSkillExpMultsByCharacterLevel);
    ReadSkillLevelSections(doc, ini::kLevelSkillExpMultsByBaseSkillLevel, s.LevelSkillExpMultsByBaseSkillLevel);

    ReadLevelSection(doc, ini::kPerksAtLevelUp, s.PerksAtLevelUp);
    ReadLevelSection(doc, ini::kHealthAtLevelUp, s.HealthAtLevelUp, 10, 10);
    ReadLevelSection(doc, ini::kMagickaAtLevelUp, s.MagickaAtLevelUp, 10, 10);
    ReadLevelSection(doc, ini::kStaminaAtLevelUp, s.StaminaAtLevelUp, 10, 10);
    // A value that isn't a number gives 5 in every carry-weight table, even where level 1 is 0.
    ReadLevelSection(doc, ini::kCarryWeightAtHealthLevelUp, s.CarryWeightAtHealthLevelUp, 5, 0);
    ReadLevelSection(doc, ini::kCarryWeightAtStaminaLevelUp, s.CarryWeightAtStaminaLevelUp, 5, 5);
    ReadLevelSection(doc, ini::kCarryWeightAtMagickaLevelUp, s.CarryWeightAtMagickaLevelUp, 5, 0);

    s.bLegendaryKeepSkillLevel = ReadBool(doc, ini::kLegendarySkill, ini::kLegendaryKeepSkillLevel, false);
    s.bHideLegendaryButton = ReadBool(doc, ini::kLegendarySkill, ini::kHideLegendaryButton, true);
    s.iSkillLevelEnableLegendary =
        static_cast<uint32_t>(ReadInteger(doc, ini::kLegendarySkill, ini::kSkillLevelEnableLegendary, 100));
    s.iSkillLevelAfterLegendary =
        static_cast<uint32_t>(ReadInteger(doc, ini::kLegendarySkill, ini::kSkillLevelAfterLegendary, 0));
}

// Opens and loads the whole file. Returns SimpleIni's result (-3 when the file can't be opened
// or read) and, through fileErrno, the errno of the failed step.
SI_Error LoadDocument(CSimpleIniA& doc, const char* path, int& fileErrno) {
    // A stale errno must not make a failed read look like a missing file.
    errno = 0;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        fileErrno = errno;
        return SI_FILE;
    }
    errno = 0;
    const SI_Error rc = doc.LoadFile(file);
    fileErrno = errno;
    std::fclose(file);
    return rc;
}

}  // namespace

#if TALVANE_AE

bool LoadConfig(SettingsRecord& settings, const std::string& path) {
    _MESSAGE("Config file path:%s", path.c_str());

    CSimpleIniA doc(false, false, false);
    int fileErrno = 0;
    const SI_Error rc = LoadDocument(doc, path.c_str(), fileErrno);
    bool missing = false;
    if (rc < 0) {
        if (rc == SI_FILE && fileErrno == ENOENT) {
            missing = true;
        } else {
            _MESSAGE("Can't load config file ret:%d errno:%d", rc, fileErrno);
            return false;
        }
    }

    ReadSettings(doc, settings);

    if (missing) {
        _MESSAGE("Config file does not exist. Trying to create.");
        return UpdateConfigFile(settings, doc, path.c_str());
    }
    if (settings.Version != kConfigVersion) {
        _MESSAGE("Config file is outdated. Updating.");
        return UpdateConfigFile(settings, doc, path.c_str());
    }
    return true;
}

#else

void LoadConfigFrom(SettingsRecord& settings, const std::string& path) {
    CSimpleIniA doc(false, false, false);
    int fileErrno = 0;
    // A missing or unreadable file leaves the document empty: every setting takes its default.
    LoadDocument(doc, path.c_str(), fileErrno);

    ReadSettings(doc, settings);

    if (settings.Version != kConfigVersion) {
        _MESSAGE("INI file is outdated, try to update INI file...");
        UpdateConfigFile(settings, doc, path.c_str());
    }
}

#endif
