#pragma once
// The file-system side of Talvane.ini: reading a file whole, replacing it in one step, and
// keeping the player's old text in a backup that never overwrites an earlier, different one.
//
// The steps that differ per platform go through ConfigFileOps, so that the native tests can make
// any one of them fail. Every path here is UTF-8 (common/Utf8Path.h).
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct ConfigFileOps {
    // Creates or truncates a file for binary writing; null with errno set on failure.
    FILE* (*OpenForWriting)(const char* path);
    // Writes all of data; false with errno set when any of it could not be written.
    bool (*Write)(FILE* file, const char* data, size_t size);
    // Pushes what was written through the run-time's and the system's buffers to the disk.
    bool (*FlushToDisk)(FILE* file);
    bool (*Close)(FILE* file);
    // Puts from in the place of to in one step, replacing a file that is there.
    bool (*Replace)(const char* from, const char* to);
    bool (*Remove)(const char* path);
};

// The platform's steps (ConfigFiles.cpp natively, ConfigFiles_win.cpp on Windows).
const ConfigFileOps& PlatformConfigFileOps();
// The steps in use: the platform's, unless a test has put its own in place.
const ConfigFileOps& CurrentConfigFileOps();
void SetConfigFileOpsForTesting(const ConfigFileOps* ops);

// A file step that failed, for the log: what was done to which file, and why.
struct FileError {
    const char* action = "";  // "read", "create", "write", "replace", ...
    std::string path;
    int number = 0;                // errno, as the log's "errno:" figures give it
    unsigned long systemCode = 0;  // the system's own error code where it has one (Windows), 0 otherwise
    std::string reason;            // said instead of the system's words, where the plugin knows better
};

// "Can't <action> <path>: <reason>", the reason in the system's own words.
std::string DescribeFileError(const FileError& error);

// The platform's side of a FileError: the reason in words (the path may name a folder), and the
// system code of the step that failed last (cleared before each step).
std::string SystemErrorText(const FileError& error);
// What SystemErrorText says when a folder holds the path.
constexpr const char* kFolderHasThatName = "a folder has that name";
void ClearSystemErrorCode();
unsigned long SystemErrorCode();

enum class FileRead { Read, Missing, Failed };

// Shared: as start-up has always read the file, whoever else has it open.
// NotWhileWritten: a file that another program has open for writing fails (EACCES) instead of
// being read half-written; that is what a reload does while the game runs. Windows only: natively
// the two are the same.
enum class ReadMode { Shared, NotWhileWritten };

// Reads a whole file into text. Missing means that nothing is at the path (errno ENOENT);
// Failed that something is there that can't be read (a folder, no rights, a lock), with error.
FileRead ReadWholeFile(const char* path, std::string& text, FileError& error, ReadMode mode = ReadMode::Shared);

// Writes text to path through a temporary file beside it: written, flushed to disk, then moved
// over path in one step. At every moment path holds either its old content or all of text. On
// failure the temporary file is gone, path is untouched and error tells why.
//
// A temporary name that something else holds (a folder, a read-only file) is left alone and the
// next one is tried; notes receive a line saying so.
bool ReplaceFileContent(const char* path, const std::string& text, FileError& error, std::vector<std::string>& notes);

// The temporary files that ReplaceFileContent may write beside path: <path>.tmp, then
// <path>.1.tmp, <path>.2.tmp, ...
std::string TemporaryFileFor(const std::string& path, unsigned number = 0);
constexpr unsigned kMaxTemporaryNames = 100;

// Backup names of a file: <path>.bak, then <path>.1.bak, <path>.2.bak, ...
std::string BackupName(const std::string& path, unsigned number);
constexpr unsigned kMaxBackups = 1000;

enum class Backup { NotNeeded, Kept, Failed };

// Keeps content, the text of the file at path, in a backup: a backup that already holds exactly
// this content is used as it is, any other backup stays untouched and the content goes to the
// first free name. Empty content needs no backup. usedName receives the backup's name; it stays
// empty when every backup name is in use.
Backup KeepBackup(const std::string& path, const std::string& content, std::string& usedName, FileError& error,
                  std::vector<std::string>& notes);
