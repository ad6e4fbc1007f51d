// The Windows file steps of Talvane.ini: the new file reaches the disk before it replaces the old
// one, and the replacement is one MoveFileEx, so a crash or a full disk never leaves half a file.
// Paths arrive as UTF-8 and reach Windows through the W functions.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Utf8Path.h"
#include "config/ConfigFiles.h"

namespace {

// GetLastError as the errno that the log lines report; the code itself goes where the run-time
// keeps the system's code of its own failed calls, for the reason in words.
void SetErrnoFromLastError() {
    const DWORD code = GetLastError();
    _doserrno = code;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: errno = EACCES; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        default: errno = EIO; break;
    }
}

bool IsReadOnlyFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows refuses to open a read-only file for writing; Wine run by root does not, so the flag is
// looked at first.
FILE* OpenForWriting(const char* path) {
    if (IsReadOnlyFile(WidePath(path))) {
        errno = EACCES;
        _doserrno = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return OpenFileUtf8(path, "wb");
}

bool Write(FILE* file, const char* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size && !std::ferror(file);
}

bool FlushToDisk(FILE* file) {
    if (std::fflush(file) != 0) return false;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

bool Close(FILE* file) { return std::fclose(file) == 0; }

// A read-only Talvane.ini is one the player wants left alone. Windows refuses to move a file over
// it; Wine (and so Proton) does not, so the flag is looked at first.
bool Replace(const char* from, const char* to) {
    const std::wstring target = WidePath(to);
    if (IsReadOnlyFile(target)) {
        errno = EACCES;
        _doserrno = ERROR_ACCESS_DENIED;
        return false;
    }
    if (MoveFileExW(WidePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    SetErrnoFromLastError();
    return false;
}

bool Remove(const char* path) { return _wremove(WidePath(path).c_str()) == 0; }

const ConfigFileOps kWindowsOps = {OpenForWriting, Write, FlushToDisk, Close, Replace, Remove};

}  // namespace

const ConfigFileOps& PlatformConfigFileOps() { return kWindowsOps; }

void ClearSystemErrorCode() { _doserrno = 0; }
unsigned long SystemErrorCode() { return _doserrno; }

// The system's own words for its error code, in the player's language (as UTF-8, the log's
// encoding), and the code itself for anyone who looks it up. A folder or a read-only file at the
// path is said as such: Windows calls both "access denied".
std::string SystemErrorText(const FileError& error) {
    const unsigned long systemCode = error.systemCode;
    const DWORD attributes = error.path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(WidePath(error.path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return kFolderHasThatName;
    }
    // Only writing is kept from a read-only file; a read that fails has another cause.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && error.number == EACCES &&
        std::strcmp(error.action, "read") != 0) {
        return "the file is marked read-only";
    }
    if (systemCode != 0) {
        wchar_t wide[512];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, systemCode,
                                      0, wide, sizeof(wide) / sizeof(wide[0]), nullptr);
        while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' ')) {
            --length;
        }
        if (length > 0) {
            wide[length] = L'\0';
            return Utf8Path(wide) + " (Windows error " + std::to_string(systemCode) + ")";
        }
    }
    return std::strerror(error.number);
}
