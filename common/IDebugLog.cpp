#include "common/IDebugLog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/Utf8Path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

FILE* s_logFile = nullptr;
// One buffer for every caller: the lock below makes sure it never serves two at once.
char s_formatBuffer[8192];
std::mutex s_lock;

// Exit status of a process ended by a broken invariant.
constexpr unsigned kAssertionExitCode = 3;

// Others may read the log while the game runs (tail, a crash reporter), but not write it.
FILE* OpenForWriting(const char* path) { return OpenFileDenyingWritesUtf8(path, "w"); }

// Called with s_lock held.
void WriteLine(const char* text) {
    if (s_logFile) {
        // Flushed line by line: the game may die at any instruction after this.
        std::fputs(text, s_logFile);
        std::fflush(s_logFile);
        std::fputc('\n', s_logFile);
        std::fflush(s_logFile);
    }
    std::printf("%s\n", text);
}

void VMessage(const char* fmt, va_list args) {
    std::lock_guard<std::mutex> guard(s_lock);
#ifdef _WIN32
    // The Microsoft run-time's own formatter: the C++ headers of MinGW route vsnprintf to an
    // ISO formatter whose %p differs. _vsnprintf leaves a cut-off text unterminated.
    _vsnprintf(s_formatBuffer, sizeof(s_formatBuffer) - 1, fmt, args);
    s_formatBuffer[sizeof(s_formatBuffer) - 1] = '\0';
#else
    std::vsnprintf(s_formatBuffer, sizeof(s_formatBuffer), fmt, args);
#endif
    WriteLine(s_formatBuffer);
}

[[noreturn]] void EndProcess() {
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (s_logFile) std::fflush(s_logFile);
        std::fflush(stdout);
    }
#ifdef _WIN32
    // No detach notifications, no exit handlers: whatever state led here is not to be trusted.
    TerminateProcess(GetCurrentProcess(), kAssertionExitCode);
#endif
    std::_Exit(kAssertionExitCode);
}

}  // namespace

void IDebugLog::Open(const char* path) {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_logFile) {
        std::fclose(s_logFile);
        s_logFile = nullptr;
    }

    FILE* file = OpenForWriting(path);
    // Another game instance (or an editor) may hold the log: take the first free numbered name.
    for (int i = 0; !file && i < 5; ++i) {
        char name[1024];
        std::snprintf(name, sizeof(name), "%s%d", path, i);
        file = OpenForWriting(name);
    }
    s_logFile = file;
}

void IDebugLog::Close() {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_logFile) {
        std::fclose(s_logFile);
        s_logFile = nullptr;
    }
}

void IDebugLog::Message(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VMessage(fmt, args);
    va_end(args);
}

void IDebugLog::ReportAssertion(const char* file, unsigned long line, const char* desc) {
    Message("Assertion failed in %s (%d): %s", file, static_cast<int>(line), desc);
}

void IDebugLog::ReportAssertionWithCode(const char* file, unsigned long line, const char* desc,
                                        unsigned long long code) {
    if ((code >> 32) == 0) {
        const auto low = static_cast<uint32_t>(code);
        Message("Assertion failed in %s (%d): %s (code = %08X (%d))", file, static_cast<int>(line), desc, low,
                static_cast<int32_t>(low));
    } else {
        // The Microsoft run-time spells the 64-bit conversions I64; glibc does not know them.
#ifdef _WIN32
        Message("Assertion failed in %s (%d): %s (code = %16I64X (%I64d))", file, static_cast<int>(line), desc,
                code, static_cast<long long>(code));
#else
        Message("Assertion failed in %s (%d): %s (code = %16" PRIX64 " (%" PRId64 "))", file,
                static_cast<int>(line), desc, static_cast<uint64_t>(code), static_cast<int64_t>(code));
#endif
    }
}

void IDebugLog::AssertionFailed(const char* file, unsigned long line, const char* desc) {
    ReportAssertion(file, line, desc);
    EndProcess();
}

void IDebugLog::AssertionFailedWithCode(const char* file, unsigned long line, const char* desc,
                                        unsigned long long code) {
    ReportAssertionWithCode(file, line, desc, code);
    EndProcess();
}
