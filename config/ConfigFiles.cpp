// Reading, replacing and backing up Talvane.ini; the native build's file steps.
#include "config/ConfigFiles.h"

#include <cerrno>

#ifdef _WIN32
#include <share.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const ConfigFileOps* gTestOps = nullptr;

#ifndef _WIN32
FILE* OpenForWriting(const char* path) { return std::fopen(path, "wb"); }
bool Write(FILE* file, const char* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size && !std::ferror(file);
}
bool FlushToDisk(FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }
bool Close(FILE* file) { return std::fclose(file) == 0; }
// A file marked read-only is one the player wants left alone; Windows refuses to replace it, and
// so does the native build, although rename() itself would not care.
bool Replace(const char* from, const char* to) {
    struct stat st;
    if (stat(to, &st) == 0 && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    return std::rename(from, to) == 0;
}
bool Remove(const char* path) { return std::remove(path) == 0; }

const ConfigFileOps kNativeOps = {OpenForWriting, Write, FlushToDisk, Close, Replace, Remove};
#endif

}  // namespace

#ifndef _WIN32
const ConfigFileOps& PlatformConfigFileOps() { return kNativeOps; }
#endif

const ConfigFileOps& CurrentConfigFileOps() { return gTestOps ? *gTestOps : PlatformConfigFileOps(); }
void SetConfigFileOpsForTesting(const ConfigFileOps* ops) { gTestOps = ops; }

FileRead ReadWholeFile(const char* path, std::string& text, int& fileErrno, ReadMode mode) {
    text.clear();
    // A stale errno must not make a failed read look like a missing file.
    errno = 0;
#ifdef _WIN32
    // Denying others write access fails while anyone holds the file open for writing.
    FILE* file = mode == ReadMode::NotWhileWritten ? _fsopen(path, "rb", _SH_DENYWR) : std::fopen(path, "rb");
#else
    (void)mode;
    FILE* file = std::fopen(path, "rb");
#endif
    if (!file) {
        fileErrno = errno;
        return fileErrno == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    fileErrno = failed ? (errno ? errno : EIO) : 0;
    std::fclose(file);
    if (failed) text.clear();
    return failed ? FileRead::Failed : FileRead::Read;
}

std::string TemporaryFileFor(const std::string& path) { return path + ".tmp"; }

bool ReplaceFileContent(const char* path, const std::string& text, int& fileErrno) {
    const ConfigFileOps& ops = CurrentConfigFileOps();
    const std::string temporary = TemporaryFileFor(path);
    errno = 0;
    FILE* file = ops.OpenForWriting(temporary.c_str());
    if (!file) {
        fileErrno = errno;
        return false;
    }
    bool ok = ops.Write(file, text.data(), text.size()) && ops.FlushToDisk(file);
    fileErrno = ok ? 0 : errno;
    const bool closed = ops.Close(file);
    if (ok && !closed) {
        ok = false;
        fileErrno = errno;
    }
    if (ok && !ops.Replace(temporary.c_str(), path)) {
        ok = false;
        fileErrno = errno;
    }
    if (!ok) {
        if (fileErrno == 0) fileErrno = EIO;
        ops.Remove(temporary.c_str());
    }
    return ok;
}

std::string BackupName(const std::string& path, unsigned number) {
    return number == 0 ? path + ".bak" : path + "." + std::to_string(number) + ".bak";
}

Backup KeepBackup(const std::string& path, const std::string& content, std::string& usedName, int& fileErrno) {
    fileErrno = 0;
    if (content.empty()) return Backup::NotNeeded;
    for (unsigned n = 0; n < kMaxBackups; ++n) {
        const std::string name = BackupName(path, n);
        std::string held;
        int readErrno = 0;
        switch (ReadWholeFile(name.c_str(), held, readErrno)) {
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
                return ReplaceFileContent(name.c_str(), content, fileErrno) ? Backup::Kept : Backup::Failed;
        }
    }
    fileErrno = EEXIST;
    return Backup::Failed;
}
