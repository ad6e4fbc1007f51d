// The Windows file steps of Talvane.ini: the new file reaches the disk before it replaces the old
// one, and the replacement is one MoveFileEx, so a crash or a full disk never leaves half a file.
// Paths arrive as UTF-8 and reach Windows through the W functions.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "common/Utf8Path.h"
#include "config/ConfigFiles.h"

namespace {

// GetLastError as the errno that the log lines report.
void SetErrnoFromLastError() {
    switch (GetLastError()) {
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

FILE* OpenForWriting(const char* path) { return OpenFileUtf8(path, "wb"); }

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
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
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
