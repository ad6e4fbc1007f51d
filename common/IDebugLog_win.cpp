#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "common/IDebugLog.h"
#include "common/Utf8Path.h"

namespace {

// Creates every folder on the way to path; the last component is the file and is left alone.
// Folders that exist already, and a drive such as C:\, simply fail to be created. The walk
// goes by UTF-16 units, where a separator is always a character of its own: in a double-byte
// code page it can be the second byte of a letter (ソ is 83 5C in code page 932). Each folder is
// named with its separator: Windows drops a space or a dot at the end of a path's last name, and a
// folder whose name ends in one would be made again without it.
void CreateParentDirectories(const std::wstring& path) {
    std::wstring partial;
    for (const wchar_t c : path) {
        partial.push_back(c);
        if (c == L'\\' || c == L'/') CreateDirectoryW(partial.c_str(), nullptr);
    }
}

}  // namespace

bool IDebugLog::OpenRelativeToFolder(int folderID, const char* relPath) {
    wchar_t folder[MAX_PATH];
    const HRESULT err =
        SHGetFolderPathW(nullptr, folderID | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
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

    const std::wstring path = folder + WidePath(relPath);
    if (path.size() >= MAX_PATH) {
        // A cut-off path would create a stray file under a wrong name; better no log file at all.
        Message("log path too long, logging to standard output only: %s%s", Utf8Path(folder).c_str(), relPath);
        return true;
    }

    CreateParentDirectories(path);
    Open(Utf8Path(path.c_str()).c_str());
    return true;
}
