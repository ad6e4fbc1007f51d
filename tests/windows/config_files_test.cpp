// Talvane.ini's file steps on the system's own files while another program holds a file open:
// each failure carries the errno that the log line reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "config/Config.h"
#include "config/ConfigFiles.h"

// A game that is short of memory: while armed, a request of a large block fails as operator new
// fails.
namespace {
std::atomic<bool> g_largeBlocksFail{false};
constexpr std::size_t kLargeBlock = 1 << 20;
}  // namespace

void* operator new(std::size_t size) {
    if (size >= kLargeBlock && g_largeBlocksFail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

namespace {

std::string TempPath(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    return std::string(temp) + "talvane_files_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

void Write(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

std::string Read(const std::string& path) {
    std::string text;
    FileError error;
    ReadWholeFile(path.c_str(), text, error);
    return text;
}

// Another program's handle on a file, as hold_file opens it.
struct Held {
    HANDLE handle;
    Held(const std::string& path, DWORD access, DWORD share)
        : handle(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

TEST(ConfigFilesTest, FilesHeldByAnotherProgramGiveAccessDenied) {
    const std::string ini = TempPath("Talvane.ini"), tmp = TempPath("Talvane.ini.tmp");
    const struct {
        const char* what;
        bool holdTheNewFile;  // else Talvane.ini itself
        DWORD access, share;
        bool readable;
    } cases[] = {
        // The new file held without sharing: moving it is a true sharing violation.
        {"new file, no sharing", true, GENERIC_READ, 0, true},
        {"new file, shared for reading", true, GENERIC_READ, FILE_SHARE_READ, true},
        {"Talvane.ini, no sharing", false, GENERIC_READ, 0, false},
        {"Talvane.ini, shared for reading", false, GENERIC_READ, FILE_SHARE_READ, true},
        {"Talvane.ini, written, shared for reading", false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(ini, "old");
        Write(tmp, "new");
        Held held(c.holdTheNewFile ? tmp : ini, c.access, c.share);
        ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);

        std::string text;
        FileError readError;
        errno = 0;
        EXPECT_EQ(ReadWholeFile(ini.c_str(), text, readError), c.readable ? FileRead::Read : FileRead::Failed);
        EXPECT_EQ(readError.number, c.readable ? 0 : EACCES);

        errno = 0;
        SetLastError(0);
        EXPECT_FALSE(PlatformConfigFileOps().Replace(tmp.c_str(), ini.c_str()));
        if (c.holdTheNewFile && c.share == 0) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "what this case is about";
        }
        EXPECT_EQ(errno, EACCES);
        CloseHandle(held.handle);
        held.handle = INVALID_HANDLE_VALUE;
        EXPECT_EQ(Read(ini), "old");
        DeleteFileA(ini.c_str());
        DeleteFileA(tmp.c_str());
    }
}

// A reload that runs out of memory while it reads a file must let go of it: held open, the file
// could not be saved by the player's editor until the game ends.
TEST(ConfigFilesTest, AReloadShortOfMemoryLeavesTheFileToItsEditor) {
    const std::string dir = TempPath("reload");
    // A run that failed may have left it behind.
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::string large = "[SkillCaps]\r\niSmithing = 200\r\n";
    while (large.size() < 4 * kLargeBlock) large += "; a comment line that makes the file large\r\n";
    for (const char* name : {"Talvane.ini", "Talvane_custom.ini"}) {
        SCOPED_TRACE(name);
        const std::string ini = dir + "\\Talvane.ini", file = dir + "\\" + name;
        Write(ini, "[General]\r\nVersion = 4\r\n");
        Write(file, (std::string(file == ini ? "[General]\r\nVersion = 4\r\n" : "") + large).c_str());

        g_largeBlocksFail = true;
        const Reload result = ReloadConfig(ini);
        g_largeBlocksFail = false;
        EXPECT_EQ(result, Reload::Kept);

        // As a text editor saves: the file opened for writing.
        const HANDLE editor =
            CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(editor, INVALID_HANDLE_VALUE) << "the editor can't save it: error " << GetLastError();
        if (editor != INVALID_HANDLE_VALUE) CloseHandle(editor);
        DeleteFileA(file.c_str());
        DeleteFileA(ini.c_str());
    }
    RemoveDirectoryA(dir.c_str());
}

// A replace that fails takes its new file away again, also in a folder whose name the ANSI code
// page can't spell (here Greek omega): left there, it would be in the player's way at every start.
TEST(ConfigFilesTest, AFailedReplaceRemovesItsNewFileInAnyFolder) {
    const std::string dir = TempPath("\xCE\xA9"), ini = dir + "\\Talvane.ini", tmp = TemporaryFileFor(ini);
    ASSERT_TRUE(CreateDirectoryW(WidePath(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    FILE* f = OpenFileUtf8(ini.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old", f);
    std::fclose(f);
    // Read-only: the new file is written, and then can't replace it.
    ASSERT_TRUE(SetFileAttributesW(WidePath(ini).c_str(), FILE_ATTRIBUTE_READONLY));

    FileError error;
    std::vector<std::string> notes;
    EXPECT_FALSE(ReplaceFileContent(ini.c_str(), "new", error, notes));
    EXPECT_STREQ(error.action, "replace");
    EXPECT_EQ(GetFileAttributesW(WidePath(tmp).c_str()), INVALID_FILE_ATTRIBUTES) << tmp << " is left behind";
    EXPECT_EQ(Read(ini), "old");

    SetFileAttributesW(WidePath(ini).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(WidePath(tmp).c_str());
    DeleteFileW(WidePath(ini).c_str());
    RemoveDirectoryW(WidePath(dir).c_str());
}

// A reload while the player's editor is saving a file (open for writing, shared for reading):
// half a file would put defaults in the place of the keys not yet written.
TEST(ConfigFilesTest, AReloadPassesOverAFileBeingWritten) {
    const std::string dir = TempPath("saving");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string ini = dir + "\\Talvane.ini", custom = dir + "\\Talvane_custom.ini";
    for (const std::string& file : {ini, custom}) {
        SCOPED_TRACE(file);
        Write(ini, "[General]\r\nVersion = 4\r\n[SkillCaps]\r\niSmithing = 150\r\n");
        Write(custom, file == ini ? "[SkillCaps]\r\niBlock = 120\r\n" : "[SkillCaps]\r\niBlock = 130\r\n");
        const SettingsRecord* const inUse = &SettingsInUse();
        {
            Held editor(file, GENERIC_WRITE, FILE_SHARE_READ);
            ASSERT_NE(editor.handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(ReloadConfig(ini), Reload::Kept);
            EXPECT_EQ(&SettingsInUse(), inUse);
        }
        EXPECT_EQ(ReloadConfig(ini), Reload::Changed) << "saved, the file is read";
        EXPECT_EQ(SettingsInUse().SkillCaps[3], file == ini ? 120u : 130u);
    }
    DeleteFileA(custom.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace
