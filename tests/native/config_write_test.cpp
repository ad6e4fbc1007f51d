// When Talvane.ini is created or rewritten, what the written file holds, what happens to the
// player's old file, and what each deliverable reports.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using config_test::ConfigTest;
using config_test::DefaultFile;
using config_test::Exists;
using config_test::ReadFile;
using config_test::RunLoader;
using config_test::RunLoaderUnprivileged;
using config_test::WriteFile;
using Lines = std::vector<std::string>;

// What the variant logs around a rewrite, given the lines in between.
Lines Logged(const std::string& path, int version, const Lines& middle, const char* aeEnd) {
#if TALVANE_AE
    // The path line is logged in this variant alone. Version 0 selects the text for a missing file
    // and any other number the text for an outdated one.
    Lines lines{"Config file path:" + path, "INI version: " + std::to_string(version),
                version == 0 ? "Config file does not exist. Trying to create." : "Config file is outdated. Updating."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    // A null aeEnd stands for a save that failed: the AE log then ends with the last of the middle
    // lines.
    if (aeEnd) lines.push_back(aeEnd);
#else
    (void)path;
    (void)aeEnd;
    // This variant logs the same opening for a missing file as for an outdated one, and its
    // closing line comes even after a failed save, so path and aeEnd have no bearing here.
    Lines lines{"INI version: " + std::to_string(version), "INI file is outdated, try to update INI file..."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back("Finish updating ini file...");
#endif
    return lines;
}

// text with one occurrence of from replaced by to; the pattern must be there.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // EXPECT_NE doesn't stop the function, so the check below is still needed: replace() at npos
    // would throw. On a miss the text comes back unchanged and the test is already marked as
    // failed.
    EXPECT_NE(at, std::string::npos) << "pattern not in the fixture: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(ConfigTest, MissingFileIsCreatedWithTheDefaults) {
    SettingsRecord s;
    EXPECT_TRUE(RunLoader(s, IniPath()));
    // A missing file is reported as version 0, though the record ends at version 4 once the
    // defaults are in place.
    EXPECT_EQ(LogLines(), Logged(IniPath(), 0, {}, "Config file updated."));
    EXPECT_EQ(ReadFile(IniPath()), DefaultFile());
    EXPECT_FALSE(Exists(IniPath() + ".bak")) << "nothing to back up";
    EXPECT_EQ(s.Version, 4);
}

TEST_F(ConfigTest, CurrentVersionIsNeverRewritten) {
    const std::string text = "[General]\nVersion = 4\n; mine\n[SkillCaps]\niSmithing = 150\n";
    SettingsRecord s;
    EXPECT_TRUE(LoadText(s, text));
#if TALVANE_AE
    EXPECT_EQ(LogLines(), (Lines{"Config file path:" + IniPath(), "INI version: 4"}));
#else
    EXPECT_EQ(LogLines(), (Lines{"INI version: 4"}));
#endif
    EXPECT_EQ(ReadFile(IniPath()), text);
    EXPECT_FALSE(Exists(IniPath() + ".bak"));
    // iSmithing is index 4 and comes from the file. Index 0 has no key in this text, so it takes
    // the default of 100 in memory while the file stays as it was.
    EXPECT_EQ(s.SkillCaps[4], 150u);
    EXPECT_EQ(s.SkillCaps[0], 100u);
}

// Any version but the current one is another layout: one from a later release too.
TEST_F(ConfigTest, NewerVersionIsRewrittenAsAnOlderOneIs) {
    const std::string old = "[General]\nVersion = 5\n[SkillCaps]\niSmithing = 150\n";
    SettingsRecord s;
    EXPECT_TRUE(LoadText(s, old));
    EXPECT_EQ(LogLines(),
              Logged(IniPath(), 5, {"Old config file kept as " + IniPath() + ".bak"}, "Config file updated."));
    EXPECT_EQ(ReadFile(IniPath() + ".bak"), old);
    // The expected file starts from the defaults, so the version in it goes back from 5 to 4 while
    // the player's 150 is carried over. ReplaceOnce changes the first match, so the order of
    // sections in the default file matters here.
    EXPECT_EQ(ReadFile(IniPath()), ReplaceOnce(DefaultFile(), "iSmithing = 100", "iSmithing = 150"));
    EXPECT_EQ(s.Version, 4);
}

TEST_F(ConfigTest, OutdatedFileIsRewrittenFromItsValues) {
    const std::string old =
        "; my own notes about this file\n"
        "[General]\nVersion = 3\nAuthor = Someone\n\n"
        "[SkillCaps]\niSmithing = 150\niBlock = -1\niMyOwnKey = 5\n\n"
        "[MyOwnSection]\nfoo = bar\n\n"
        "[PerksAtLevelUp]\n05 = 0.333\n10 = 2\n"
        "[HealthAtLevelUp]\n# keep this\n-1 = 7\n0 = 3\n"
        "[LegendarySkill]\nbLegendaryKeepSkillLevel = yes\n";
    // With .bak already taken by different content, the backup has to move on to the next name,
    // .1.bak.
    WriteFile(IniPath() + ".bak", "an older backup");

    SettingsRecord s;
    EXPECT_TRUE(LoadText(s, old));
    Lines lines = Logged(IniPath(), 3, {"Old config file kept as " + IniPath() + ".1.bak"}, "Config file updated.");
    for (const char* warning : {
             "Warning: Talvane.ini line 9: unknown key iMyOwnKey in [SkillCaps]; it is not used",
             "Warning: Talvane.ini line 11: unknown section [MyOwnSection]; its keys are not used",
             "Warning: Talvane.ini line 8: [SkillCaps] iBlock is -1: a cap below 0 is read as 4294967295, so Block "
             "rises without a cap (a cap of 0 stops it from rising)",
             "Warning: Talvane.ini line 15: [PerksAtLevelUp] 05 = 0.333 is written as 0.33 when the plugin rewrites "
             "the file",
#if TALVANE_AE
             "Warning: Talvane.ini line 22: [LegendarySkill] bLegendaryKeepSkillLevel = yes has no effect on game "
             "runtime 1.6: TalvaneAE.dll leaves legendary skills as the game has them",
#endif
         }) {
        lines.push_back(warning);
    }
    EXPECT_EQ(LogLines(), lines);
    EXPECT_EQ(ReadFile(IniPath() + ".bak"), "an older backup") << "an earlier, different backup is never replaced";
    EXPECT_EQ(ReadFile(IniPath() + ".1.bak"), old) << "the backup holds the old text byte for byte";

    // Values kept; the user's own keys, sections, comments and author gone; -1 written back as -1.
    std::string expected = DefaultFile();
    // The pattern spans two neighbouring keys so that both change in one step. The cap of -1 is
    // held in memory as 4294967295 and has to come out as -1 again.
    expected = ReplaceOnce(expected, "iBlock = 100\r\niSmithing = 100\r\n", "iBlock = -1\r\niSmithing = 150\r\n");
    // Keys are written as plain numbers in ascending order, so 05 becomes 5 and lands between 1
    // and 10. The default entry for level 1 stays because the old text had none. The pattern runs
    // on into the next heading because 0 = 3 must come before the default 1 = 10 there.
    expected = ReplaceOnce(expected, "1 = 1.00\r\n\r\n\r\n[HealthAtLevelUp]\r\n\r\n",
                           "1 = 1.00\r\n5 = 0.33\r\n10 = 2.00\r\n\r\n\r\n[HealthAtLevelUp]\r\n0 = 3\r\n\r\n");
    // Level keys are unsigned, so -1 is 4294967295 and sorts behind 1, although it is written with
    // its sign.
    expected = ReplaceOnce(expected, "1 = 10\r\n\r\n\r\n[MagickaAtLevelUp]", "1 = 10\r\n-1 = 7\r\n\r\n\r\n[MagickaAtLevelUp]");
    // The old text said yes; the rewrite puts the value in its standard form, true.
    expected = ReplaceOnce(expected, "bLegendaryKeepSkillLevel = false", "bLegendaryKeepSkillLevel = true");
    EXPECT_EQ(ReadFile(IniPath()), expected);

    EXPECT_EQ(s.Version, 4);
    EXPECT_EQ(s.SkillCaps[3], 4294967295u);
    EXPECT_EQ(s.PerksAtLevelUp.Entries().at(5), 0.333f) << "memory keeps full precision";
}

TEST_F(ConfigTest, Utf8MarkSurvivesTheRewrite) {
    SettingsRecord s;
    // The mark stands directly before the first heading, so this also shows that the mark doesn't
    // keep [General] from being recognised.
    EXPECT_TRUE(LoadText(s, "\xEF\xBB\xBF[General]\r\nVersion = 2\r\n"));
    EXPECT_EQ(ReadFile(IniPath()), "\xEF\xBB\xBF" + DefaultFile());
}

TEST_F(ConfigTest, ValuesTooLongForShortTextsAreWrittenInFull) {
    SettingsRecord s;
    // Both values are powers of two (2^40 and -2^38), which a float holds exactly, so the expected
    // digits carry no rounding. The key -1000000 is 4293967296 as an unsigned number and therefore
    // comes after 10000000.
    EXPECT_TRUE(LoadText(s, "[PerksAtLevelUp]\r\n10000000 = 1099511627776\r\n-1000000 = -274877906944\r\n"));
    const std::string written = ReadFile(IniPath());
    EXPECT_NE(written.find("\r\n1 = 1.00\r\n10000000 = 1099511627776.00\r\n-1000000 = -274877906944.00\r\n\r\n\r\n"
                           "[HealthAtLevelUp]"),
              std::string::npos)
        << written;
}

TEST_F(ConfigTest, FileInAMissingFolderCantBeSaved) {
    const std::string path = Path("no-such-folder") + "/Talvane.ini";
    SettingsRecord s;
#if TALVANE_AE
    // The AE loader reports the failed save to its caller. The other variant's result is not
    // checked, and the log below is what shows the failure.
    EXPECT_FALSE(RunLoader(s, path));
#else
    RunLoader(s, path);
#endif
    // Opening the file fails with errno 2 (ENOENT), which counts as a missing file, so the log
    // shows version 0 and an attempt to create it. The attempt then fails at the temporary file,
    // with the same errno.
    EXPECT_EQ(LogLines(), Logged(path, 0,
                                 {"Can't save config file ret:-3 errno:2",
                                  "Can't create " + path + ".tmp: No such file or directory"},
                                 nullptr));
    EXPECT_FALSE(Exists(Path("no-such-folder")));
    EXPECT_EQ(s.Version, 4) << "a failed save leaves Settings as loaded";
    EXPECT_EQ(s.SkillCaps[0], 100u);
}

TEST_F(ConfigTest, UnreadablePathIsNotAMissingFile) {
    // A plain file standing where the folder should be: opening fails with ENOTDIR, not ENOENT.
    WriteFile(Path("plain"), "x");
    const std::string path = Path("plain") + "/Talvane.ini";
    SettingsRecord s;
#if TALVANE_AE
    EXPECT_FALSE(RunLoader(s, path));
    EXPECT_EQ(LogLines(), (Lines{"Config file path:" + path, "Can't load config file ret:-3 errno:20",
                                 "Can't read " + path + ": Not a directory"}));
    // A load error ends the AE loader before any defaults are filled in, unlike the failed save in
    // the test above, which leaves the record complete.
    EXPECT_EQ(s.Version, 0);
    EXPECT_TRUE(s.PerksAtLevelUp.Empty()) << "Settings keeps its empty state";
    EXPECT_EQ(s.SkillCaps[0], 0u);
#else
    RunLoader(s, path);
    EXPECT_EQ(LogLines(),
              (Lines{"Can't load config file ret:-3 errno:20", "Can't read " + path + ": Not a directory"}));
    EXPECT_EQ(s.SkillCaps[0], 100u) << "the game runs on the defaults";
#endif
    EXPECT_EQ(ReadFile(Path("plain")), "x");
}

TEST_F(ConfigTest, BackupNameHeldByAFolderIsPassedOver) {
    const std::string old = "[General]\nVersion = 1\n[SkillCaps]\niSneak = 40\n";
    // A folder can't be overwritten by a backup file, so this name counts as taken even though it
    // holds no older backup.
    ASSERT_EQ(mkdir((IniPath() + ".bak").c_str(), 0755), 0);
    SettingsRecord s;
    EXPECT_TRUE(LoadText(s, old));
    EXPECT_EQ(LogLines(), Logged(IniPath(), 1, {"Old config file kept as " + IniPath() + ".1.bak"}, "Config file updated."));
    EXPECT_EQ(ReadFile(IniPath() + ".1.bak"), old);
    EXPECT_EQ(s.SkillCaps[9], 40u);
}


TEST_F(ConfigTest, ReadOnlyFileCantBeSaved) {
    const std::string old = "[General]\nVersion = 3\n";
    WriteFile(IniPath(), old);
    // The loader runs in a child without root's rights because root may write to a file whatever
    // its mode says.
    ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the child may write its log and the backup

    const std::string childLog = Path("child.log");
    const int status = RunLoaderUnprivileged(IniPath(), childLog);
    if (status == 77) GTEST_SKIP() << "can't run a process without root's rights here";
    // The backup is made before the read-only mark stops the save, so it stays behind although
    // nothing was replaced. On POSIX systems a rename needs write access to the folder, not to the
    // file, and the folder is open here: the refusal has to come from the loader's own look at the
    // file.
    const Lines kept{"Old config file kept as " + IniPath() + ".bak", "Can't save config file ret:-3 errno:13",
                     "Can't replace " + IniPath() + ": the file is marked read-only"};
#if TALVANE_AE
    EXPECT_EQ(status, 1);
#else
    EXPECT_EQ(status, 0);
#endif
    EXPECT_EQ(SplitLines(ReadFile(childLog)), Logged(IniPath(), 3, kept, nullptr));
    // The refused save must not leave its temporary file next to the player's file.
    EXPECT_FALSE(Exists(config_test::TemporaryFileFor(IniPath())));
    EXPECT_EQ(ReadFile(IniPath()), old);
    EXPECT_EQ(ReadFile(IniPath() + ".bak"), old);
}

// Read at loading, but not when the rewrite comes to back it up (another program has taken it
// meanwhile): a file that can't be backed up is not replaced.
TEST_F(ConfigTest, FileThatCantBeReadForItsBackupIsNotReplaced) {
    const std::string old = "[General]\nVersion = 3\n; my notes\n";
    WriteFile(IniPath(), old);
    ASSERT_EQ(chmod(IniPath().c_str(), 0200), 0);  // writable, not readable: not marked read-only
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);

    const std::string childLog = Path("child.log");
    // UpdateConfigFile is called directly because the full loader would already stop at reading
    // this file and never reach the backup. The record and the document are empty, so a
    // replacement would lose the player's text.
    const int status = config_test::RunUnprivileged(childLog, [&] {
        SettingsRecord s;
        CSimpleIniA doc;
        UpdateConfigFile(s, doc, IniPath().c_str());
        return true;
    });
    if (status == 77) GTEST_SKIP() << "can't run a process without root's rights here";
    // The path and version lines are absent because the loader's earlier steps don't run here. The
    // closing line of the non-AE variant does appear, so it is logged by UpdateConfigFile itself,
    // even on failure.
    Lines expected{"Can't save config file ret:-3 errno:13", "Can't read " + IniPath() + ": Permission denied"};
#if !TALVANE_AE
    expected.push_back("Finish updating ini file...");
#endif
    EXPECT_EQ(SplitLines(ReadFile(childLog)), expected);
    ASSERT_EQ(chmod(IniPath().c_str(), 0600), 0);  // read back by the test, which may not be root
    EXPECT_EQ(ReadFile(IniPath()), old);
    EXPECT_FALSE(Exists(IniPath() + ".bak"));
}

TEST_F(ConfigTest, UnreadableFileIsNeverReplacedByDefaults) {
    // A file the plugin can't read (no rights, or held by another program) holds the player's
    // settings all the same.
    const std::string old = "[General]\nVersion = 4\n[SkillCaps]\niSneak = 40\n";
    WriteFile(IniPath(), old);
    // The version in this file is the current one, so the loader would have no reason to rewrite
    // it if it could read it. Denied access must not be taken for a missing file, which would be
    // created anew from the defaults.
    ASSERT_EQ(chmod(IniPath().c_str(), 0000), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);

    const std::string childLog = Path("child.log");
    const int status = RunLoaderUnprivileged(IniPath(), childLog);
    if (status == 77) GTEST_SKIP() << "can't run a process without root's rights here";
    // One line says what happened; no "INI version: 0", no "outdated".
#if TALVANE_AE
    EXPECT_EQ(status, 1);
    EXPECT_EQ(SplitLines(ReadFile(childLog)), (Lines{"Config file path:" + IniPath(),
                                                     "Can't load config file ret:-3 errno:13",
                                                     "Can't read " + IniPath() + ": Permission denied"}));
#else
    EXPECT_EQ(status, 0);
    // Errno 13 is EACCES. This variant still ends with status 0, as the game goes on without the
    // file's values.
    EXPECT_EQ(SplitLines(ReadFile(childLog)),
              (Lines{"Can't load config file ret:-3 errno:13", "Can't read " + IniPath() + ": Permission denied"}));
#endif
    ASSERT_EQ(chmod(IniPath().c_str(), 0600), 0);  // read back by the test, which may not be root
    EXPECT_EQ(ReadFile(IniPath()), old);
    // No backup shows that the rewrite was never begun, not merely that it failed later.
    EXPECT_FALSE(Exists(IniPath() + ".bak"));
}

}  // namespace
