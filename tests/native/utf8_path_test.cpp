// The one conversion between the plugin's UTF-8 paths and Windows' UTF-16 names. The Windows
// tests run this file too, on the build that players load.
#include <gtest/gtest.h>

#include <string>

#include "common/Utf8Path.h"

namespace {

struct RoundTrip {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

// Names both ways: what Windows gives back must open again, unit for unit.
TEST(Utf8Path, ConvertsBothWaysWithoutLoss) {
    const RoundTrip cases[] = {
        {"ASCII stays byte for byte", "C:\\Games\\Skyrim Special Edition\\Talvane.ini",
         u"C:\\Games\\Skyrim Special Edition\\Talvane.ini"},
        {"accented Latin", "C:\\users\\Jos\xC3\xA9", u"C:\\users\\Jos\u00E9"},
        {"Cyrillic and CJK", "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0_\xE6\xB8\xB8\xE6\x88\x8F", u"\u0418\u0433\u0440\u0430_\u6E38\u620F"},
        {"a letter whose code page 932 form ends in a backslash byte", "\xE3\x82\xBD\\x", u"\u30BD\\x"},
        {"beyond the 16-bit plane: a surrogate pair", "\xF0\xA0\x80\x80\xF0\x9F\x8E\xAE", u"\U00020000\U0001F3AE"},
        {"a lone high surrogate", std::string("a\xED\xA0\x80z"), std::u16string(u"a") + char16_t(0xD800) + u"z"},
        {"a lone low surrogate at the end", std::string("a\xED\xBF\xBF"), std::u16string(u"a") + char16_t(0xDFFF)},
        {"a high surrogate before another one",
         std::string("\xED\xA0\x80\xF0\x90\x80\x80"), std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}},
        {"the first and last code point of each length",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         std::u16string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
        {"empty", "", u""},
    };
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(Utf8FromUtf16(c.utf16.data(), c.utf16.size()), c.utf8) << c.what;
    }
}

// Bytes that are no UTF-8 at all, such as an ANSI name, become U+FFFD, one per byte that can't
// start a character, and never swallow the ASCII after them.
TEST(Utf8Path, ReplacesBytesThatAreNotUtf8) {
    const struct {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"a code page 1252 byte", "Jos\xE9\\x", u"Jos\uFFFD\\x"},
        {"a cut-off sequence before ASCII", "\xE6\xB8\\", u"\uFFFD\uFFFD\\"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an overlong three-byte form", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a stray continuation byte", "a\x80" "b", u"a\uFFFD" "b"},
        {"a byte that starts no sequence", "\xFC\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.what;
}

}  // namespace
