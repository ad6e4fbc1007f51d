// Reading, replacing and backing up Talvane.ini; the native build's file steps.
#include "config/ConfigFiles.h"

#include <cerrno>
#include <cstring>

#include "config/ConfigDiagnostics.h"

#include "common/Utf8Path.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const ConfigFileOps* gTestOps = nullptr;

#ifndef _WIN32
bool IsReadOnlyFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}
// A file marked read-only is one the player, or another tool, wants left alone; Windows refuses
// to write or replace it, and so does the native build, although root's open() and rename()
// would not care.
FILE* OpenForWriting(const char* path) {
    if (IsReadOnlyFile(path)) {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(path, "wb");
}
bool Write(FILE* file, const char* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size && !std::ferror(file);
}
bool FlushToDisk(FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }
bool Close(FILE* file) { return std::fclose(file) == 0; }
bool Replace(const char* from, const char* to) {
    if (IsReadOnlyFile(to)) {
        errno = EACCES;
        return false;
    }
    return std::rename(from, to) == 0;
}
bool Remove(const char* path) { return std::remove(path) == 0; }

const ConfigFileOps kNativeOps = {OpenForWriting, Write, FlushToDisk, Close, Replace, Remove};
#endif

FILE* OpenForReading(const char* path, ReadMode mode = ReadMode::Shared) {
    // Denying others write access fails while anyone holds the file open for writing.
    return mode == ReadMode::NotWhileWritten ? OpenFileDenyingWritesUtf8(path, "rb") : OpenFileUtf8(path, "rb");
}

// Whether something (a file of any kind, a folder) holds the name: only a name that nothing
// holds fails to open with ENOENT.
bool NameIsTaken(const char* path) {
    errno = 0;
    FILE* file = OpenForReading(path);
    if (file) {
        std::fclose(file);
        return true;
    }
    return errno != ENOENT;
}

// Writes text to temporary and moves it over path; on failure the temporary file is removed.
// taken: the open failed because something else holds the name, which is then left alone.
bool ReplaceThrough(const ConfigFileOps& ops, const std::string& temporary, const char* path, const std::string& text,
                    FileError& error, bool& taken) {
    taken = false;
    auto failed = [&](const char* action, const std::string& file) {
        error.action = action;
        error.path = file;
        error.number = errno ? errno : EIO;
        error.systemCode = SystemErrorCode();
        return false;
    };
    errno = 0;
    ClearSystemErrorCode();
    FILE* file = ops.OpenForWriting(temporary.c_str());
    if (!file) {
        failed("create", temporary);
        taken = NameIsTaken(temporary.c_str());
        return false;
    }
    bool ok = true;
    errno = 0;
    ClearSystemErrorCode();
    if (!ops.Write(file, text.data(), text.size())) {
        ok = failed("write", temporary);
    } else if (!ops.FlushToDisk(file)) {
        ok = failed("write", temporary);
    }
    errno = 0;
    ClearSystemErrorCode();
    if (!ops.Close(file) && ok) ok = failed("write", temporary);
    errno = 0;
    ClearSystemErrorCode();
    if (ok && !ops.Replace(temporary.c_str(), path)) ok = failed("replace", path);
    if (!ok) ops.Remove(temporary.c_str());
    return ok;
}

}  // namespace

#ifndef _WIN32
const ConfigFileOps& PlatformConfigFileOps() { return kNativeOps; }

// A folder or a read-only file at the path is what players most often meet, and what the system
// says least clearly.
std::string SystemErrorText(const FileError& error) {
    struct stat st;
    const bool there = !error.path.empty() && stat(error.path.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) return kFolderHasThatName;
    if (there && (st.st_mode & 0222) == 0 && error.number == EACCES && std::strcmp(error.action, "read") != 0) {
        return "the file is marked read-only";
    }
    return std::strerror(error.number);
}
void ClearSystemErrorCode() {}
unsigned long SystemErrorCode() { return 0; }
#endif

std::string DescribeFileError(const FileError& error) {
    const std::string reason = error.reason.empty() ? SystemErrorText(error) : error.reason;
    return FormatText("Can't %s %s: %s", error.action, error.path.c_str(), reason.c_str());
}

const ConfigFileOps& CurrentConfigFileOps() { return gTestOps ? *gTestOps : PlatformConfigFileOps(); }
void SetConfigFileOpsForTesting(const ConfigFileOps* ops) { gTestOps = ops; }

FileRead ReadWholeFile(const char* path, std::string& text, FileError& error, ReadMode mode) {
    text.clear();
    error = FileError();
    error.action = "read";
    error.path = path;
    // A stale errno must not make a failed read look like a missing file.
    errno = 0;
    ClearSystemErrorCode();
    FILE* file = OpenForReading(path, mode);
    if (!file) {
        error.number = errno;
        error.systemCode = SystemErrorCode();
        return error.number == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    char chunk[4096];
    size_t got;
    // Out of memory mid-file: the caller carries on, and on Windows a handle left open would keep
    // anyone from saving the file until the game ends.
    try {
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    const bool failed = std::ferror(file) != 0;
    if (failed) {
        error.number = errno ? errno : EIO;
        error.systemCode = SystemErrorCode();
    }
    std::fclose(file);
    if (failed) text.clear();
    return failed ? FileRead::Failed : FileRead::Read;
}

std::string TemporaryFileFor(const std::string& path, unsigned number) {
    return number == 0 ? path + ".tmp" : path + "." + std::to_string(number) + ".tmp";
}

bool ReplaceFileContent(const char* path, const std::string& text, FileError& error, std::vector<std::string>& notes) {
    const ConfigFileOps& ops = CurrentConfigFileOps();
    error = FileError();
    FileError firstTaken;
    // Said once, whether the name after the obstacles worked or not.
    auto noteObstacles = [&](unsigned taken, const std::string& instead, const char* outcome) {
        const std::string others = taken == 1   ? "it is"
                                   : taken == 2 ? "it and the next name are"
                                                : FormatText("it and the next %u names are", taken - 1);
        notes.push_back(DescribeFileError(firstTaken) + "; " + others + " left alone, and " + instead + " is " +
                        outcome + " instead");
    };
    for (unsigned n = 0; n < kMaxTemporaryNames; ++n) {
        const std::string temporary = TemporaryFileFor(path, n);
        bool taken = false;
        const bool replaced = ReplaceThrough(ops, temporary, path, text, error, taken);
        if (replaced || !taken) {
            if (n > 0) noteObstacles(n, temporary, replaced ? "used" : "tried");
            return replaced;
        }
        if (n == 0) firstTaken = error;
    }
    error = firstTaken;
    error.reason = FormatText("%s to %s are all in use", TemporaryFileFor(path, 0).c_str(),
                              TemporaryFileFor(path, kMaxTemporaryNames - 1).c_str());
    return false;
}

std::string BackupName(const std::string& path, unsigned number) {
    return number == 0 ? path + ".bak" : path + "." + std::to_string(number) + ".bak";
}

Backup KeepBackup(const std::string& path, const std::string& content, std::string& usedName, FileError& error,
                  std::vector<std::string>& notes) {
    error = FileError();
    if (content.empty()) return Backup::NotNeeded;
    for (unsigned n = 0; n < kMaxBackups; ++n) {
        const std::string name = BackupName(path, n);
        std::string held;
        FileError readError;
        switch (ReadWholeFile(name.c_str(), held, readError)) {
            case FileRead::Read:
                if (held == content) {
                    usedName = name;
                    return Backup::Kept;
                }
                break;  // an earlier backup of other settings: never replaced
            case FileRead::Failed:
                break;  // something we can't read holds the name: leave it be
            case FileRead::Missing:
                usedName = name;
                return ReplaceFileContent(name.c_str(), content, error, notes) ? Backup::Kept : Backup::Failed;
        }
    }
    error.action = "back up";
    error.path = path;
    error.number = EEXIST;
    error.reason = FormatText("%s to %s are all in use", BackupName(path, 0).c_str(),
                              BackupName(path, kMaxBackups - 1).c_str());
    return Backup::Failed;
}
