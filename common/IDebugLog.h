#pragma once
// The plugin's only diagnostic channel: one plain line per message, written and flushed at once to
// Talvane.log (when open) and echoed to standard output. Formats use the Microsoft run-time
// conversions (%I64X, %p) in the Windows build.
#include <cstdint>

class IDebugLog {
public:
    // Opens the log file at path, a UTF-8 path (truncating it); falls back to path0 .. path4, then
    // to standard output only.
    static void Open(const char* path);
    // Opens the log at relPath below a known folder (CSIDL value), creating missing folders.
    // Windows only. Returns false when the folder can't be resolved (the log stays on standard
    // output only).
    static bool OpenRelativeToFolder(int folderID, const char* relPath);
    static void Close();

    static void Message(const char* fmt, ...)
#if defined(__GNUC__) && !defined(_WIN32)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

    // Report of a broken internal invariant: writes the report line, then ends the process.
    [[noreturn]] static void AssertionFailed(const char* file, unsigned long line, const char* desc);
    [[noreturn]] static void AssertionFailedWithCode(const char* file, unsigned long line, const char* desc,
                                                     unsigned long long code);

    // The same report lines for checks that the game's code or the environment can fail: the
    // caller decides what follows, the process goes on.
    static void ReportAssertion(const char* file, unsigned long line, const char* desc);
    static void ReportAssertionWithCode(const char* file, unsigned long line, const char* desc,
                                        unsigned long long code);
};

#define _MESSAGE(...) IDebugLog::Message(__VA_ARGS__)
#define ASSERT(cond)                                                   \
    do {                                                               \
        if (!(cond)) IDebugLog::AssertionFailed(__FILE__, __LINE__, #cond); \
    } while (0)
#define ASSERT_STR(cond, text)                                         \
    do {                                                               \
        if (!(cond)) IDebugLog::AssertionFailed(__FILE__, __LINE__, text); \
    } while (0)
