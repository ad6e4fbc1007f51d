#pragma once
// What a player can have got wrong in a settings file, said in plain "Warning:" lines: the
// encoding, lines that aren't settings, names that don't exist, keys given twice. Warnings about
// the values themselves come from the loader, which knows what it used instead.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using ConfigWarnings = std::vector<std::string>;

// The line of each key of a file, by (section, key) in lower case; a key given twice has the line
// whose value the loader reads, the last one.
using KeyLines = std::map<std::pair<std::string, std::string>, int>;
// The key's line, or 0 when the file has no such key.
int LineOfKey(const KeyLines& lines, const std::string& section, const std::string& key);

// A value as warnings show it: between double quotes, unless the player quoted it already.
std::string EchoValue(const std::string& text);

// printf into a string of whatever length the text needs.
std::string FormatText(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A level key as the loader reads it: leading blanks, an optional sign and the digits up to the
// first other character; no digits give 0, a number beyond the signed 32-bit range its nearest
// limit. Stored unsigned, so "-1" is the greatest level.
uint32_t ParseLevel(const char* name);

// The bytes of a file as the loader parses them: UTF-16 text with a byte-order mark becomes UTF-8,
// and the text ends at a NUL byte, as it always has; both are said in warnings.
std::string PrepareConfigText(const std::string& bytes, const std::string& fileName, ConfigWarnings& warnings);

// False for bytes that hold no text a loader can read: UTF-16 without its byte-order mark, or a
// NUL as the very first byte.
bool CanBeReadAsText(const std::string& bytes);

// Warnings about the file's layout: lines that are neither a section, a key nor a comment,
// unknown sections and keys (with the nearest known name when one is close), level keys that
// aren't level numbers, and keys given twice. isCustom: the file of a player's own overrides,
// whose "Version" is not looked at. lines, when given, receives the line of every key.
void CheckConfigLayout(const std::string& text, const std::string& fileName, bool isCustom,
                       ConfigWarnings& warnings, KeyLines* lines = nullptr);
