#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>

#include "common/IDebugLog.h"

namespace {

// Creates every folder on the way to path; the last component is the file and is left alone.
// Folders that exist already, and a drive prefix such as C:, simply fail to be created.
void CreateParentDirectories(const char* path) {
    char partial[MAX_PATH];
    std::size_t i = 0;
    for (; path[i] && i < sizeof(partial) - 1; ++i) {
        const char c = path[i];
        if (c == '\\' || c == '/') {
            partial[i] = '\0';
            CreateDirectoryA(partial, nullptr);
        }
        partial[i] = c;
    }
}

}  // namespace

bool IDebugLog::OpenRelativeToFolder(int folderID, const char* relPath) {
    char path[MAX_PATH];
    const HRESULT err = SHGetFolderPathA(nullptr, folderID | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(err)) {
        const DWORD lastErr = GetLastError();
        Message("SHGetFolderPath %08X failed (result = %08X lasterr = %08X)", folderID, static_cast<unsigned>(err),
                static_cast<unsigned>(lastErr));
        // A missing documents folder must not take the player's game down: the log stays on
        // standard output and start-up goes on.
        ReportAssertionWithCode(__FILE__, __LINE__, "SUCCEEDED(err)",
                                static_cast<unsigned long long>(static_cast<int64_t>(err)));
        return false;
    }

    const std::size_t folderLen = std::strlen(path);
    const std::size_t relLen = std::strlen(relPath);
    if (folderLen + relLen >= sizeof(path)) {
        // A cut-off path would create a stray file under a wrong name; better no log file at all.
        Message("log path too long, logging to standard output only: %s%s", path, relPath);
        return true;
    }
    std::memcpy(path + folderLen, relPath, relLen + 1);

    CreateParentDirectories(path);
    Open(path);
    return true;
}
