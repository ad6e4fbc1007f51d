// Reloading the settings files while the game runs: what is read, what is kept, what the log
// says, and that nothing is ever written.
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>

#include <atomic>
#include <new>
#include <set>

#include "config_test_support.h"

// A game that is short of memory: while armed, a request of a large block fails as operator new
// fails. Every other request goes to the operator new this one stands in front of (the
// sanitizer's), whose operator delete then frees it.
namespace {
std::atomic<bool> g_largeBlocksFail{false};
constexpr std::size_t kLargeBlock = 1 << 20;
}  // namespace

void* operator new(std::size_t size) {
    using New = void* (*)(std::size_t);
    static const New next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
    if (size >= kLargeBlock && g_largeBlocksFail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    return next(size);
}

namespace {

using config_test::ConfigTest;
using config_test::WriteFile;

const std::string kMain = "[General]\r\nVersion = 4\r\n[SkillCaps]\r\niSmithing = 150\r\n";
// Stands for a file that is not there, or a folder where the file should be.
const char* const kNone = nullptr;
const char* const kFolder = "<folder>";
// Stands for a file of NUL bytes, which holds no text.
const char* const kNoText = "<no text>";

class ReloadTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        WriteFile(IniPath(), kMain);
        Settings = SettingsRecord{};
        config_test::RunLoader(Settings, IniPath());
        PublishSettings(Settings);
    }
    void TearDown() override {
        PublishSettings(Settings);
        ConfigTest::TearDown();
    }

    std::string CustomPath() const { return Path("Talvane_custom.ini"); }

    // Puts text at path, or nothing (kNone), or a folder (kFolder), or NUL bytes (kNoText).
    void Place(const std::string& path, const char* text) {
        std::system(("rm -rf '" + path + "'").c_str());
        if (text == kFolder) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else if (text == kNoText) {
            WriteFile(path, std::string(16, '\0'));
        } else if (text) {
            WriteFile(path, text);
        }
    }

    // Every file in the folder but the log, with its bytes.
    std::set<std::string> Listing() const {
        std::set<std::string> files;
        DIR* d = opendir(dir_.c_str());
        for (dirent* e; (e = readdir(d));) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "Talvane.log") continue;
            files.insert(name + "=" + config_test::ReadFile(Path(name)));
        }
        closedir(d);
        return files;
    }

    // How many of the process's open files are the settings file at path.
    static int OpenHandlesOn(const std::string& path) {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        for (dirent* e; (e = readdir(d));) {
            char target[4096];
            const ssize_t len = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target);
            n += len > 0 && std::string(target, len) == path;
        }
        closedir(d);
        return n;
    }

    // The log lines written since mark.
    std::vector<std::string> LinesSince(size_t mark) const {
        std::vector<std::string> lines = LogLines();
        return std::vector<std::string>(lines.begin() + std::min(mark, lines.size()), lines.end());
    }
};

TEST_F(ReloadTest, WhatAReloadReads) {
    const struct {
        const char* name;
        const char* main;
        const char* custom;
        Reload result;
        uint32_t smithing, block;
        const char* line;  // a shell pattern that one of the reload's log lines matches
    } cases[] = {
        {"the same file", kMain.c_str(), kNone, Reload::Unchanged, 150, 100,
         "Settings unchanged (read from */Talvane.ini)"},
        {"a changed value", "[General]\r\nVersion = 4\r\n[SkillCaps]\r\niSmithing = 160\r\n", kNone, Reload::Changed,
         160, 100, "Settings reloaded from */Talvane.ini: 1 value changed"},
        {"a custom file over it", kMain.c_str(), "[SkillCaps]\r\niSmithing = 200\r\niBlock = 120\r\n",
         Reload::Changed, 200, 120,
         "Settings reloaded from */Talvane.ini and */Talvane_custom.ini: 2 values changed"},
        {"Talvane.ini a folder", kFolder, kNone, Reload::Kept, 150, 100,
         "Settings not reloaded: can't read */Talvane.ini (errno:21); the settings in use stay as they are"},
        {"Talvane_custom.ini a folder", kMain.c_str(), kFolder, Reload::Kept, 150, 100,
         "Settings not reloaded: can't read */Talvane_custom.ini (errno:21); the settings in use stay as they are"},
        {"no Talvane.ini, a custom file", kNone, "[SkillCaps]\r\niBlock = 120\r\n", Reload::Changed, 100, 120,
         "Settings reloaded from */Talvane_custom.ini over the defaults: 2 values changed"},
        {"neither file", kNone, kNone, Reload::Kept, 150, 100,
         "Settings not reloaded: neither */Talvane.ini nor */Talvane_custom.ini is there; the settings in use stay "
         "as they are"},
        {"a custom file that is no text", kMain.c_str(), kNoText, Reload::Unchanged, 150, 100,
         "Custom settings in */Talvane_custom.ini can't be read as text: none of them is used"},
        {"no Talvane.ini, a custom file that is no text", kNone, kNoText, Reload::Changed, 100, 100,
         "Settings reloaded from the defaults: 1 value changed"},
        {"an outdated file", "[General]\r\nVersion = 3\r\n[SkillCaps]\r\niSmithing = 170\r\n", kNone,
         Reload::Changed, 170, 100,
         "*/Talvane.ini is outdated (version 3): it is rewritten at the next start, nothing is written now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublishSettings(Settings);
        Place(IniPath(), c.main);
        Place(CustomPath(), c.custom);
        const std::set<std::string> before = Listing();
        const SettingsRecord& inUse = SettingsInUse();
        const size_t mark = LogLines().size();

        EXPECT_EQ(ReloadConfig(IniPath()), c.result);

        EXPECT_EQ(SettingsInUse().SkillCaps[4], c.smithing);
        EXPECT_EQ(SettingsInUse().SkillCaps[3], c.block);
        EXPECT_EQ(&SettingsInUse() == &inUse, c.result != Reload::Changed) << "a new record only for new values";
        EXPECT_EQ(Settings.SkillCaps[4], 150u) << "start-up's record is never changed";
        EXPECT_EQ(Listing(), before) << "a reload writes nothing";
        bool found = false;
        for (const auto& line : LinesSince(mark)) found = found || fnmatch(c.line, line.c_str(), 0) == 0;
        EXPECT_TRUE(found) << "no log line matches " << c.line;
    }
}

TEST_F(ReloadTest, ARecordInUseIsNeverChanged) {
    WriteFile(IniPath(), "[General]\r\nVersion = 4\r\n[SkillCaps]\r\niSmithing = 160\r\n");
    ASSERT_EQ(ReloadConfig(IniPath()), Reload::Changed);
    const SettingsRecord& first = SettingsInUse();
    WriteFile(IniPath(), "[General]\r\nVersion = 4\r\n[SkillCaps]\r\niSmithing = 170\r\n");
    ASSERT_EQ(ReloadConfig(IniPath()), Reload::Changed);
    EXPECT_NE(&SettingsInUse(), &first);
    EXPECT_EQ(first.SkillCaps[4], 160u) << "a rule still holding the older record sees it whole";
    EXPECT_EQ(SettingsInUse().SkillCaps[4], 170u);
    // Back to what start-up read: new to the record in use, though not to start-up's.
    WriteFile(IniPath(), kMain);
    EXPECT_EQ(ReloadConfig(IniPath()), Reload::Changed);
    EXPECT_EQ(SettingsInUse().SkillCaps[4], 150u);
}

TEST_F(ReloadTest, WarningsOfTheNewFiles) {
    const auto warningsIn = [](const std::vector<std::string>& lines) {
        int n = 0;
        for (const auto& line : lines) n += line.rfind("Warning:", 0) == 0;
        return n;
    };
    // A typo leaves every value as it was: the reload still says what is wrong, once.
    WriteFile(CustomPath(), "[SkillCaps]\r\niSneek = 150\r\n");
    size_t mark = LogLines().size();
    EXPECT_EQ(ReloadConfig(IniPath()), Reload::Unchanged);
    std::vector<std::string> lines = LinesSince(mark);
    EXPECT_EQ(warningsIn(lines), 1);
    mark = LogLines().size();
    EXPECT_EQ(ReloadConfig(IniPath()), Reload::Unchanged);
    lines = LinesSince(mark);
    ASSERT_EQ(lines.size(), 1u) << "the same files again: one short line";
    EXPECT_EQ(warningsIn(lines), 0);
    // The typo mended, another made: the new value and the new file's warning after the reload line.
    WriteFile(CustomPath(), "[SkillCaps]\r\niSneak = 150\r\n[SkillExpGainMults]\r\nfSneak = 2 ; double\r\n");
    mark = LogLines().size();
    EXPECT_EQ(ReloadConfig(IniPath()), Reload::Changed);
    lines = LinesSince(mark);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Settings reloaded from ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find(": 2 values changed"), lines[0].size() - 18) << lines[0];
    EXPECT_NE(lines[1].find("line 4: [SkillExpGainMults] fSneak = \"2 ; double\" has a comment after its value"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("Here 2 is used"), std::string::npos) << lines[1];
    EXPECT_EQ(warningsIn(lines), 1);
}

TEST_F(ReloadTest, ReloadLogsAtMost100WarningsPerFile) {
    std::string garbage;
    for (int i = 0; i < 150; ++i) garbage += "garbage\r\n";
    WriteFile(CustomPath(), garbage);
    const size_t mark = LogLines().size();
    EXPECT_EQ(ReloadConfig(IniPath()), Reload::Unchanged);
    const std::vector<std::string> lines = LinesSince(mark);
    int warnings = 0;
    for (const auto& line : lines) warnings += line.rfind("Warning: Talvane_custom.ini ", 0) == 0;
    EXPECT_EQ(warnings, 100);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "50 more warnings about Talvane_custom.ini are not logged; talvane-check lists them all");
}

// A reload runs inside the host's call on the game's main thread: an exception that left it would
// end the game. A file too large for the memory left is a file that can't be read.
TEST_F(ReloadTest, AFileTooLargeForTheMemoryLeftIsNotReloaded) {
    std::string large = "[SkillCaps]\r\niSmithing = 200\r\n";
    while (large.size() < 4 * kLargeBlock) large += "; a comment line that makes the file large\r\n";
    for (const char* file : {"Talvane.ini", "Talvane_custom.ini"}) {
        SCOPED_TRACE(file);
        PublishSettings(Settings);
        Place(IniPath(), kMain.c_str());
        Place(CustomPath(), kNone);
        Place(Path(file), (std::string(file) == "Talvane.ini" ? "[General]\r\nVersion = 4\r\n" + large : large).c_str());
        const SettingsRecord& inUse = SettingsInUse();
        const size_t mark = LogLines().size();

        Reload result = Reload::Changed;
        g_largeBlocksFail = true;
        EXPECT_NO_THROW(result = ReloadConfig(IniPath()));
        g_largeBlocksFail = false;

        EXPECT_EQ(result, Reload::Kept);
        EXPECT_EQ(&SettingsInUse(), &inUse);
        const std::vector<std::string> lines = LinesSince(mark);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Settings not reloaded: out of memory; the settings in use stay as they are");
        // Held open, the file could no longer be saved by the player's editor on Windows.
        EXPECT_EQ(OpenHandlesOn(Path(file)), 0) << "the file that was being read is closed";
        // With the memory there, the same files reload.
        EXPECT_EQ(ReloadConfig(IniPath()), Reload::Changed);
        EXPECT_EQ(SettingsInUse().SkillCaps[4], 200u);
    }
}

TEST(CountChangedValues, OneForEachValueARuleReads) {
    const struct {
        const char* name;
        void (*change)(SettingsRecord&);
        uint32_t expected;
    } cases[] = {
        {"nothing", [](SettingsRecord&) {}, 0},
        {"version and author", [](SettingsRecord& s) { s.Version = 3, s.Author = "me"; }, 0},
        {"a legendary option", [](SettingsRecord& s) { s.bHideLegendaryButton = true; }, 1},
        {"two skill caps", [](SettingsRecord& s) { s.SkillCaps.Set(0, 1), s.SkillCaps.Set(17, 1); }, 2},
        {"a flat factor", [](SettingsRecord& s) { s.LevelSkillExpMults.Set(3, 0.5f); }, 1},
        {"a level added", [](SettingsRecord& s) { s.HealthAtLevelUp.Insert(10, 20); }, 1},
        {"a level's value", [](SettingsRecord& s) { s.PerksAtLevelUp.Set(1, 0.5f); }, 1},
        {"a level gone", [](SettingsRecord& s) { s.SkillExpGainMultsByBaseSkillLevel[4].Clear(); }, 1},
        {"a formula cap", [](SettingsRecord& s) { s.SkillFormulaCaps.Set(5, 1); }, 1},
        {"the other legendary options", [](SettingsRecord& s) {
             s.bLegendaryKeepSkillLevel = true, s.iSkillLevelEnableLegendary = 90, s.iSkillLevelAfterLegendary = 10;
         }, 3},
        {"an experience factor", [](SettingsRecord& s) { s.SkillExpGainMults.Set(0, 2.0f); }, 1},
        // One table at a time: a table compared with its neighbour would also count one.
        {"magicka", [](SettingsRecord& s) { s.MagickaAtLevelUp.Insert(10, 20); }, 1},
        {"stamina", [](SettingsRecord& s) { s.StaminaAtLevelUp.Insert(10, 20); }, 1},
        {"carry weight by health", [](SettingsRecord& s) { s.CarryWeightAtHealthLevelUp.Insert(10, 20); }, 1},
        {"carry weight by magicka", [](SettingsRecord& s) { s.CarryWeightAtMagickaLevelUp.Insert(10, 20); }, 1},
        {"carry weight by stamina", [](SettingsRecord& s) { s.CarryWeightAtStaminaLevelUp.Insert(10, 20); }, 1},
        {"experience by character level",
         [](SettingsRecord& s) { s.SkillExpGainMultsByCharacterLevel[2].Insert(5, 2.0f); }, 1},
        {"level experience by skill level",
         [](SettingsRecord& s) { s.LevelSkillExpMultsByBaseSkillLevel[9].Insert(5, 2.0f); }, 1},
        {"levels of two skills", [](SettingsRecord& s) {
             s.LevelSkillExpMultsByCharacterLevel[0].Insert(5, 2.0f);
             s.LevelSkillExpMultsByCharacterLevel[17].Set(1, 2.0f);
         }, 2},
    };
    SettingsRecord base;
    base.PerksAtLevelUp.Insert(1, 1.0f);
    base.SkillExpGainMultsByBaseSkillLevel[4].Insert(1, 1.0f);
    base.LevelSkillExpMultsByCharacterLevel[17].Insert(1, 1.0f);
    for (const auto& c : cases) {
        SettingsRecord changed = base;
        c.change(changed);
        EXPECT_EQ(CountChangedValues(base, changed), c.expected) << c.name;
        EXPECT_EQ(CountChangedValues(changed, base), c.expected) << c.name << ", the other way round";
    }
}

}  // namespace
