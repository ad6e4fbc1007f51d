#pragma once
// Paths inside the plugin are UTF-8 text on every build: whatever the player's folders are named,
// and whatever the system's ANSI code page, a path reads the same in the log as in Explorer. On
// Windows a path crosses to the system as UTF-16 (the "W" functions) through the helpers here and
// nowhere else; the native build hands the bytes to the C library as they are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// UTF-8 <-> UTF-16. Windows file names are any sequence of 16-bit units, so a lone surrogate is
// carried through in its three-byte form (as a name the system gave us must open again); other
// bytes that are not UTF-8 become U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text);
std::string Utf8FromUtf16(const char16_t* text, std::size_t length);
// One code point (up to U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

// A settings file's text as UTF-8, the encoding of the log and of every path in it. Text that is
// UTF-8 already (plain ASCII is) stays as it is; on Windows other text is Notepad's "ANSI", in the
// system's code page (Shift-JIS on a Japanese Windows), and is converted from it. Natively the
// bytes stay as they are.
std::string FileTextAsUtf8(const std::string& text);

// fopen by a UTF-8 path.
FILE* OpenFileUtf8(const char* path, const char* mode);
// The same, and no other program may write the file while it is open (nor open it then if
// another one has it open for writing). Windows only: natively it is OpenFileUtf8.
FILE* OpenFileDenyingWritesUtf8(const char* path, const char* mode);

#ifdef _WIN32
// The path as the W functions take it.
std::wstring WidePath(const char* path);
inline std::wstring WidePath(const std::string& path) { return WidePath(path.c_str()); }
// A path that a W function gave back, as the plugin holds it.
std::string Utf8Path(const wchar_t* path);
#endif
