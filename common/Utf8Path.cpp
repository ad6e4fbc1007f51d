/*
 * Converts text between UTF-8 and UTF-16 by hand and builds the Windows file helpers on top of
 * that. One strict decoding routine serves both the UTF-16 conversion, which takes its code
 * points, and the settings-text helper, which only asks whether the bytes are valid. On Windows a
 * path is widened just before a wide C runtime call opens it. Elsewhere the text and open helpers
 * pass their input through unchanged. No state is kept between calls.
 */
#include "common/Utf8Path.h"

#include <cstdint>
#include <cwchar>

#ifdef _WIN32
#include <share.h>
#include <windows.h>
#endif

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The sequence at text[i]: its code point and length, or false when it is not one.
bool DecodeUtf8(const std::string& text, std::size_t i, uint32_t& cp, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The smallest code point that needs this many bytes: C0 AF decodes to 0x2F, below 0x80, so
    // the final check refuses it.
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    // Callers keep i below the size, so the subtraction can't wrap; a sequence cut off by the end
    // of the text is refused before its missing bytes are read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        cp = cp << 6 | (next & 0x3F);
    }
    // Overlong forms would give one name two spellings.
    return cp >= least && cp <= 0x10FFFF;
}

}  // namespace

// The lead byte's high bits give the sequence length and each later byte carries six bits: U+30BD
// becomes E3 82 BD.
void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Plain char can be signed: without the cast a byte such as E3 would be negative and pass
        // the ASCII test.
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        std::size_t length = 0;
        if (!DecodeUtf8(text, i, cp, length)) {
            out.push_back(kReplacement);
            // Only one byte is skipped, so a good character right after a bad byte survives: E3 41
            // gives U+FFFD, then "A".
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits give D83D, the low ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));  // a lone surrogate comes back as it went
        }
        i += length;
    }
    return out;
}

std::string Utf8FromUtf16(const char16_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        // The bounds test comes before the look at the next unit; a surrogate without its partner
        // falls through and is encoded alone.
        if (IsHighSurrogate(cp) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

#ifdef _WIN32

std::string FileTextAsUtf8(const std::string& text) {
    // A file marked as UTF-8 is UTF-8, whatever else it holds.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return text;
    bool utf8 = true;
    for (std::size_t i = 0; i < text.size() && utf8;) {
        uint32_t cp = 0;
        // ASCII bytes skip the decoder, so this initial 1 is what moves the loop past them.
        std::size_t length = 1;
        utf8 = static_cast<unsigned char>(text[i]) < 0x80 || DecodeUtf8(text, i, cp, length);
        i += length;
    }
    // The Windows call takes its length as an int, so larger text is returned unconverted.
    if (utf8 || text.size() > 0x7FFFFFFF) return text;
    const int size = static_cast<int>(text.size());
    // With no output buffer the call returns the number of units needed; the explicit size means
    // no terminator is counted.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return text;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], n);
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

std::wstring WidePath(const char* path) {
    // A null path is converted as an empty one.
    const std::u16string wide = Utf16FromUtf8(path ? path : "");
    return std::wstring(wide.begin(), wide.end());
}

std::string Utf8Path(const wchar_t* path) {
    if (!path) return std::string();
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(path), std::wcslen(path));
}

FILE* OpenFileUtf8(const char* path, const char* mode) {
    return _wfopen(WidePath(path).c_str(), WidePath(mode).c_str());
}

FILE* OpenFileDenyingWritesUtf8(const char* path, const char* mode) {
    return _wfsopen(WidePath(path).c_str(), WidePath(mode).c_str(), _SH_DENYWR);
}

#else

std::string FileTextAsUtf8(const std::string& text) { return text; }

FILE* OpenFileUtf8(const char* path, const char* mode) { return std::fopen(path, mode); }
FILE* OpenFileDenyingWritesUtf8(const char* path, const char* mode) { return std::fopen(path, mode); }

#endif
