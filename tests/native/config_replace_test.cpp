// The rewrite of Talvane.ini with each file step failing in turn: the file is always either the
// player's old text or the whole new one, byte for byte, no temporary file is left behind, and
// every earlier backup is still there.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using config_test::ConfigTest;
using config_test::DefaultFile;
using config_test::Exists;
using config_test::ReadFile;
using config_test::RunLoader;
using config_test::WriteFile;
using Lines = std::vector<std::string>;

// None matches no operation, because each caller of Hits passes one of the other values. With it
// set, every call goes through to the platform.
enum class Step { None, Open, Write, Flush, Close, Replace };

// The platform's steps, with one of them failing for the temporary file of one target.
struct FailingOps {
    // The state is static because the operations are handed over as plain functions without an
    // object, so the one set of values is shared by every test in this program.
    static Step step;
    static std::string target;  // the temporary file whose step fails
    static int error;
    static size_t bytesWritten;  // by the failing write, before it failed

    // The whole path must match, so the same step can fail for the temporary file of Talvane.ini
    // while it still works for the one of a backup, or the other way round.
    static bool Hits(Step s, const std::string& path) { return step == s && path == target; }
    static std::string PathOf(FILE* file);

    static FILE* Open(const char* path) {
        if (Hits(Step::Open, path)) {
            errno = error;
            return nullptr;
        }
        FILE* file = PlatformConfigFileOps().OpenForWriting(path);
        // The later steps get only the FILE*, so the path is remembered here for PathOf. A failed
        // open gives no handle and is not recorded.
        if (file) Files().push_back({file, path});
        return file;
    }
    static bool Write(FILE* file, const char* data, size_t size) {
        if (Hits(Step::Write, PathOf(file))) {
            // Half of it reaches the file, as on a disk that fills up.
            bytesWritten = size / 2;
            // A write of 24 bytes leaves 12 in the file. errno is set after the platform's write,
            // which could otherwise change the value the test expects to see in the log.
            PlatformConfigFileOps().Write(file, data, bytesWritten);
            errno = error;
            return false;
        }
        return PlatformConfigFileOps().Write(file, data, size);
    }
    static bool Flush(FILE* file) {
        if (Hits(Step::Flush, PathOf(file))) {
            errno = error;
            return false;
        }
        return PlatformConfigFileOps().FlushToDisk(file);
    }
    static bool Close(FILE* file) {
        // Decided before the entry is erased: afterwards PathOf would no longer find the path, and
        // the failing close would never be hit.
        const bool fail = Hits(Step::Close, PathOf(file));
        // A later open may get the same FILE* back: it must not be taken for this file.
        auto& files = Files();
        files.erase(std::remove_if(files.begin(), files.end(), [&](const OpenFile& f) { return f.file == file; }),
                    files.end());
        // The file is really closed even when the step is to fail, so no handle leaks. Only the
        // result and errno are made to look like a failure.
        const bool closed = PlatformConfigFileOps().Close(file);
        if (fail) errno = error;
        return closed && !fail;
    }
    static bool Replace(const char* from, const char* to) {
        // The source of the replacement is the temporary file, so it is the path compared with
        // target. On a hit nothing is moved, and both files stay as they were.
        if (Hits(Step::Replace, from)) {
            errno = error;
            return false;
        }
        return PlatformConfigFileOps().Replace(from, to);
    }
    // Removal has no Step of its own, so the clean-up after a failed step always reaches the real
    // file system and the tests can check for leftover files.
    static bool Remove(const char* path) { return PlatformConfigFileOps().Remove(path); }

    struct OpenFile {
        FILE* file;
        std::string path;
    };
    static std::vector<OpenFile>& Files() {
        static std::vector<OpenFile> files;
        return files;
    }
};

Step FailingOps::step = Step::None;
std::string FailingOps::target;
int FailingOps::error = 0;
size_t FailingOps::bytesWritten = 0;

// Looks the handle up among the files opened through Open and not yet closed. An unknown handle
// gives an empty string.
std::string FailingOps::PathOf(FILE* file) {
    for (const auto& f : Files()) {
        if (f.file == file) return f.path;
    }
    return std::string();
}

// The entries are matched by position. Flush and Close have the same signature, so swapping those
// two would still compile and make the wrong step fail.
const ConfigFileOps kFailingOps = {FailingOps::Open, FailingOps::Write, FailingOps::Flush,
                                   FailingOps::Close, FailingOps::Replace, FailingOps::Remove};

// Runs each test with kFailingOps installed. A test that leaves step at None works on the real
// file system throughout, and one that wants a failure sets step, target and error before loading.
class ReplaceTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // These values are static and would carry over from the test before. target and error need
        // no reset, since they aren't used while step is None.
        FailingOps::step = Step::None;
        FailingOps::Files().clear();
        FailingOps::bytesWritten = 0;
        SetConfigFileOpsForTesting(&kFailingOps);
    }
    void TearDown() override {
        // Withdrawn before the base class closes the log and deletes the folder, so that
        // kFailingOps doesn't stay in force for whatever runs next.
        SetConfigFileOpsForTesting(nullptr);
        ConfigTest::TearDown();
    }

    // Every file of the test's folder but the log, by name.
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        // -A lists hidden files too but leaves out "." and "..". ls sorts the names, and the tests
        // rely on that when they compare the result with lists written in order.
        const std::string cmd = "ls -A '" + dir_ + "'";
        FILE* ls = popen(cmd.c_str(), "r");
        char line[512];
        while (ls && std::fgets(line, sizeof(line), ls)) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            // The log lies in the same folder and is there in every test, so it would only be
            // noise in the expected lists.
            if (name != "Talvane.log") names.push_back(name);
        }
        if (ls) pclose(ls);
        return names;
    }
};

// What the deliverable logs around its rewrite of a file of version 3.
Lines Logged(const std::string& path, const Lines& middle, bool saved) {
    (void)path;
#if TALVANE_AE
    // This deliverable reports the update as done only when the save succeeded, so a failed one
    // ends with the last line of middle.
    Lines lines{"Config file path:" + path, "INI version: 3", "Config file is outdated. Updating."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    if (saved) lines.push_back("Config file updated.");
#else
    (void)saved;
    // Here the closing line comes whether or not the save succeeded, so saved plays no part.
    Lines lines{"INI version: 3", "INI file is outdated, try to update INI file..."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back("Finish updating ini file...");
#endif
    return lines;
}

TEST_F(ReplaceTest, EveryFailingStepLeavesTheOldFileAndEveryBackup) {
    const std::string old = "[General]\r\nVersion = 3\r\n";
    const std::string ini = IniPath();
    // The first two names are taken by backups with other contents, so the player's file is
    // expected to go to the third, .2.bak.
    const std::string bak = ini + ".bak", bak1 = ini + ".1.bak", bak2 = ini + ".2.bak";
    const struct {
        Step step;
        std::string failing;  // the file whose temporary file fails
        int error;
    } cases[] = {
        {Step::Open, ini, EACCES},   {Step::Write, ini, ENOSPC},   {Step::Flush, ini, EIO},
        {Step::Close, ini, ENOSPC},  {Step::Replace, ini, EACCES}, {Step::Open, bak2, EACCES},
        {Step::Write, bak2, ENOSPC}, {Step::Flush, bak2, EIO},     {Step::Replace, bak2, EACCES},
        {Step::None, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(c.step) << " of " << c.failing);
        // The log is removed and opened again for each case, so that LogLines returns the lines of
        // this case alone.
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        // A .2.bak left by the case before would hold the same old text and count as a backup
        // already made, so the steps that write it would not be tried.
        for (const auto& name : FilesInFolder()) std::remove(Path(name).c_str());
        WriteFile(bak, "the player's first backup");
        WriteFile(bak1, "the player's second backup");
        FailingOps::step = c.step;
        FailingOps::target = TemporaryFileFor(c.failing);
        FailingOps::error = c.error;

        SettingsRecord s;
        // LoadText writes the old text with a stream of its own, not through the operations under
        // test, so the chosen failure can't hit the preparation.
        const bool result = LoadText(s, old);
        const bool saved = c.step == Step::None;
        // The backup is made before Talvane.ini is rewritten. A failure on the ini therefore finds
        // .2.bak already complete, while a failure on .2.bak stops everything before the ini is
        // touched.
        const bool backedUp = saved || c.failing == ini;

        EXPECT_EQ(ReadFile(ini), saved ? DefaultFile() : old);
        EXPECT_EQ(ReadFile(bak), "the player's first backup");
        EXPECT_EQ(ReadFile(bak1), "the player's second backup");
        if (backedUp) {
            EXPECT_EQ(ReadFile(bak2), old);
        }
        const std::vector<std::string> expectedFiles =
            backedUp ? std::vector<std::string>{"Talvane.ini", "Talvane.ini.1.bak", "Talvane.ini.2.bak", "Talvane.ini.bak"}
                     : std::vector<std::string>{"Talvane.ini", "Talvane.ini.1.bak", "Talvane.ini.bak"};
        EXPECT_EQ(FilesInFolder(), expectedFiles) << "no temporary file stays";
        if (c.step == Step::Write) {
            EXPECT_GT(FailingOps::bytesWritten, 0u) << "the write failed midway";
        }

        Lines middle;
        const std::string error = std::to_string(c.error);
        if (backedUp) {
            middle.push_back("Old config file kept as " + bak2);
        } else {
            middle.push_back("Can't back up config file to " + bak2 + " (errno:" + error +
                             "): the old file is left unchanged");
        }
        // A failed backup also fails the save, so these two lines follow in both cases, after the
        // line about the backup.
        if (!saved) {
            // Which file and why: the temporary one for the steps that write it, the target for
            // the one that replaces it.
            const std::string action = c.step == Step::Open ? "create" : c.step == Step::Replace ? "replace" : "write";
            const std::string file = c.step == Step::Replace ? c.failing : c.failing + ".tmp";
            middle.push_back("Can't save config file ret:-3 errno:" + error);
            middle.push_back("Can't " + action + " " + file + ": " + std::strerror(c.error));
        }
        EXPECT_EQ(LogLines(), Logged(ini, middle, saved));
#if TALVANE_AE
        // Only this deliverable's loader returns a result; for the other one RunLoader gives true
        // whatever happened to the file.
        EXPECT_EQ(result, saved);
#else
        EXPECT_TRUE(result);
#endif
        // The file still says version 3, but the record in memory is already brought up to 4 and a
        // failed save doesn't take that back.
        EXPECT_EQ(s.Version, 4) << "a failed save leaves Settings as loaded";
    }
}

TEST_F(ReplaceTest, BackupIdenticalToAnEarlierOneIsNotWrittenAgain) {
    const std::string old = "[General]\r\nVersion = 3\r\n[SkillCaps]\r\niSneak = 40\r\n";
    WriteFile(IniPath() + ".bak", "other settings");
    // The match is under the second name, so the search has to go past .bak, which differs, and
    // stop here. The log names this existing file, and no .2.bak appears.
    WriteFile(IniPath() + ".1.bak", old);
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, old));
    EXPECT_EQ(LogLines(), Logged(IniPath(), {"Old config file kept as " + IniPath() + ".1.bak"}, true));
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"Talvane.ini", "Talvane.ini.1.bak", "Talvane.ini.bak"}));
    EXPECT_EQ(ReadFile(IniPath() + ".bak"), "other settings");
}

// An earlier backup counts as holding the player's file only when every byte is the same: one of
// the same size but other settings is kept as it is, and the file goes to the next name.
TEST_F(ReplaceTest, BackupIsKnownByItsContentNotItsSize) {
    const std::string old = "[General]\r\nVersion = 3\r\n[SkillCaps]\r\niSneak = 40\r\n";
    std::string sameSize = old;
    // The text ends in "40" and a line break of two bytes, so the fourth byte from the end is the
    // 4. Changing it keeps the length and alters one setting.
    sameSize[sameSize.size() - 4] = '9';  // iSneak = 90
    ASSERT_EQ(sameSize.size(), old.size());
    ASSERT_NE(sameSize, old);
    const struct {
        const char* what;
        std::string earlier;  // Talvane.ini.bak before the rewrite
        bool newBackup;       // the player's file goes to Talvane.ini.1.bak
    } cases[] = {
        {"same size, other settings", sameSize, true},
        {"the same file", old, false},
        {"shorter", old.substr(0, old.size() - 1), true},
        {"longer", old + "\r\n", true},
        {"the same file after a mark", "\xEF\xBB\xBF" + old, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        for (const auto& name : FilesInFolder()) std::remove(Path(name).c_str());
        WriteFile(IniPath() + ".bak", c.earlier);

        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, old));
        // A .bak with the very same bytes serves as the backup itself; with anything else in it,
        // the next name is used.
        const std::string kept = IniPath() + (c.newBackup ? ".1.bak" : ".bak");
        EXPECT_EQ(LogLines(), Logged(IniPath(), {"Old config file kept as " + kept}, true));
        EXPECT_EQ(ReadFile(kept), old) << "the player's file, byte for byte";
        EXPECT_EQ(ReadFile(IniPath() + ".bak"), c.earlier) << "the earlier backup is untouched";
        const Lines files = c.newBackup ? Lines{"Talvane.ini", "Talvane.ini.1.bak", "Talvane.ini.bak"}
                                        : Lines{"Talvane.ini", "Talvane.ini.bak"};
        EXPECT_EQ(FilesInFolder(), files);
        // The line breaks on both sides make this match the whole line, so a value such as 400
        // would not pass. It shows that the player's setting was carried into the new file.
        EXPECT_NE(ReadFile(IniPath()).find("\r\niSneak = 40\r\n"), std::string::npos) << "rewritten";
    }
}

TEST_F(ReplaceTest, LeftoverOfAKilledRewriteIsReplaced) {
    // A rewrite killed midway left its temporary file, half written; Talvane.ini is the old one.
    const std::string old = "[General]\r\nVersion = 3\r\n";
    // The leftover is the beginning of a valid new file, so adding to it or taking it as finished
    // would show up in the comparison with DefaultFile below.
    WriteFile(TemporaryFileFor(IniPath()), DefaultFile().substr(0, 4096));
    SettingsRecord s;
    ASSERT_TRUE(LoadText(s, old));
    EXPECT_EQ(ReadFile(IniPath()), DefaultFile());
    // The list has no .tmp file: the leftover's name was used again and then moved into place, not
    // passed over for another name.
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"Talvane.ini", "Talvane.ini.bak"}));
}

TEST_F(ReplaceTest, DamagedFileNeverTakesTheBackupsPlace) {
    // What a power cut leaves: an empty or a zero-filled Talvane.ini beside the player's backup.
    const std::string backup = "[General]\r\nVersion = 3\r\n[SkillCaps]\r\niSneak = 40\r\n";
    const struct {
        std::string damaged;
        // The lines expected between the start and the end of the update. An empty file holds
        // nothing worth keeping and gets no backup, while the zero-filled one is kept as .1.bak.
        Lines backupLines;
        Lines warnings;
    } cases[] = {
        {"", {}, {}},
        {std::string(4096, '\0'),
         {"Old config file kept as " + IniPath() + ".1.bak"},
         {"Warning: Talvane.ini holds a NUL byte in line 1: reading stopped there, the rest of the file is not used"}},
    };
    for (const auto& c : cases) {
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        for (const auto& name : FilesInFolder()) std::remove(Path(name).c_str());
        WriteFile(IniPath() + ".bak", backup);

        SettingsRecord s;
        ASSERT_TRUE(LoadText(s, c.damaged));
#if TALVANE_AE
        // The lines are built here and not by Logged, which expects version 3 and has no room for
        // warnings after its closing line. A damaged file yields no version and is logged as 0.
        Lines lines{"Config file path:" + IniPath(), "INI version: 0", "Config file is outdated. Updating."};
        lines.insert(lines.end(), c.backupLines.begin(), c.backupLines.end());
        lines.push_back("Config file updated.");
#else
        Lines lines{"INI version: 0", "INI file is outdated, try to update INI file..."};
        lines.insert(lines.end(), c.backupLines.begin(), c.backupLines.end());
        lines.push_back("Finish updating ini file...");
#endif
        lines.insert(lines.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(LogLines(), lines);
        EXPECT_EQ(ReadFile(IniPath() + ".bak"), backup) << "the player's settings survive";
        if (!c.damaged.empty()) {
            EXPECT_EQ(ReadFile(IniPath() + ".1.bak"), c.damaged);
        }
        // The backup's iSneak = 40 is not brought back: a damaged file is replaced by the plain
        // defaults, and the player's settings live on only in .bak.
        EXPECT_EQ(ReadFile(IniPath()), DefaultFile());
    }
}


// A leftover Talvane.ini.tmp that can't be written (a folder, a read-only file) no longer blocks
// every rewrite: the next free temporary name is used, and the obstacle is left as it was.
class TemporaryObstacleTest : public ReplaceTest {
protected:
    std::string Tmp(unsigned n) const { return TemporaryFileFor(IniPath(), n); }
    // A folder can't be opened for writing by any user, root included. The ASSERT macros need a
    // void function, and on failure they leave only this helper, not the test that called it.
    void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
    void MakeReadOnlyFile(const std::string& path) {
        // Written before chmod, since an ordinary user could no longer write to it afterwards.
        WriteFile(path, "left by another tool");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
};

TEST_F(TemporaryObstacleTest, TakenTemporaryNameIsPassedOver) {
    const std::string old = "[General]\r\nVersion = 3\r\n";
    const std::string ini = IniPath();
    const struct {
        const char* what;
        bool readOnlyFile;   // else a folder
        unsigned obstacles;  // .tmp, .1.tmp, ... taken
        std::string note;
    } cases[] = {
        {"folder", false, 1,
         "Can't create " + Tmp(0) + ": a folder has that name; it is left alone, and " + Tmp(1) + " is used instead"},
        {"read-only file", true, 1,
         "Can't create " + Tmp(0) + ": the file is marked read-only; it is left alone, and " + Tmp(1) +
             " is used instead"},
        {"two folders", false, 2,
         "Can't create " + Tmp(0) + ": a folder has that name; it and the next name are left alone, and " + Tmp(2) +
             " is used instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(LogPath().c_str());
        IDebugLog::Open(LogPath().c_str());
        // The pattern stands outside the quotes so that the shell expands it. It takes away the
        // folders and read-only files of the case before but spares Talvane.log, which is already
        // open for this case.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/Talvane.ini*").c_str()), 0);
        if (c.readOnlyFile) {
            MakeReadOnlyFile(Tmp(0));
        } else {
            for (unsigned n = 0; n < c.obstacles; ++n) MakeFolder(Tmp(n));
        }

        SettingsRecord s;
        EXPECT_TRUE(LoadText(s, old));
        EXPECT_EQ(LogLines(), Logged(ini, {"Old config file kept as " + ini + ".bak", c.note}, true));
        EXPECT_EQ(ReadFile(ini), DefaultFile());
        std::vector<std::string> expected{"Talvane.ini", "Talvane.ini.bak"};
        // Cuts off the folder and its slash, because FilesInFolder returns bare names.
        for (unsigned n = 0; n < c.obstacles; ++n) expected.push_back(Tmp(n).substr(dir_.size() + 1));
        // The obstacles were added by number, with .tmp before .1.tmp, but the folder's listing is
        // in order of name.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesInFolder(), expected) << "the obstacles stay, the temporary file used is gone";
        if (c.readOnlyFile) {
            EXPECT_EQ(ReadFile(Tmp(0)), "left by another tool");
        } else {
            struct stat st;
            EXPECT_TRUE(stat(Tmp(0).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        }
    }
}

TEST_F(TemporaryObstacleTest, EveryTemporaryNameTakenFailsTheSave) {
    const std::string old = "[General]\r\nVersion = 3\r\n";
    // Only the temporary names of Talvane.ini are blocked. Those of .bak are derived from its own
    // path, so the backup still succeeds and the failure comes at the save.
    for (unsigned n = 0; n < kMaxTemporaryNames; ++n) MakeFolder(Tmp(n));
    SettingsRecord s;
    const bool result = LoadText(s, old);
    EXPECT_EQ(LogLines(), Logged(IniPath(),
                                 {"Old config file kept as " + IniPath() + ".bak",
                                  "Can't save config file ret:-3 errno:" + std::to_string(EISDIR),
                                  "Can't create " + Tmp(0) + ": " + Tmp(0) + " to " + Tmp(99) + " are all in use"},
                                 false));
#if TALVANE_AE
    EXPECT_FALSE(result);
#else
    EXPECT_TRUE(result);
#endif
    EXPECT_EQ(ReadFile(IniPath()), old);
}

TEST_F(ReplaceTest, EveryBackupNameTakenIsSaid) {
    const std::string old = "[General]\r\nVersion = 3\r\n";
    for (unsigned n = 0; n < kMaxBackups; ++n) {
        // Each text is different from the old file, so none of them can pass for an existing
        // backup of it and the search runs through every name.
        WriteFile(BackupName(IniPath(), n), "other settings " + std::to_string(n));
    }
    SettingsRecord s;
    LoadText(s, old);
    // Number 0 has no digit in its name, so the names run from .bak through .1.bak to .999.bak,
    // which holds the text with 999.
    const std::string first = IniPath() + ".bak", last = IniPath() + ".999.bak";
    EXPECT_EQ(LogLines(), Logged(IniPath(),
                                 {"Can't back up config file: " + first + " to " + last +
                                      " are all in use (errno:17): the old file is left unchanged",
                                  "Can't save config file ret:-3 errno:17",
                                  "Can't back up " + IniPath() + ": " + first + " to " + last + " are all in use"},
                                 false));
    // With no name free for a backup the rewrite is given up before Talvane.ini is touched, and
    // the last backup is not sacrificed to make room.
    EXPECT_EQ(ReadFile(IniPath()), old);
    EXPECT_EQ(ReadFile(last), "other settings 999");
}

}  // namespace
