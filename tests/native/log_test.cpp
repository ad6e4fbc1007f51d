#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/IDebugLog.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvane_log_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        IDebugLog::Close();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

std::string CaptureMessage(const char* text) {
    testing::internal::CaptureStdout();
    IDebugLog::Message("%s", text);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(LogTest, BeforeOpenMessagesReachStandardOutputOnly) {
    IDebugLog::Close();
    EXPECT_EQ(CaptureMessage("before the log is open"), "before the log is open\n");

    // Once a file is open it receives only what comes after.
    IDebugLog::Open(Path("Talvane.log").c_str());
    EXPECT_EQ(CaptureMessage("after"), "after\n");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(Path("Talvane.log")), "after\n");
}

TEST_F(LogTest, LineIsTheMessageUnchangedPlusOneNewline) {
    IDebugLog::Open(Path("Talvane.log").c_str());
    EXPECT_EQ(CaptureMessage("a\tb\nc"), "a\tb\nc\n");
    IDebugLog::Message("%s=%08X", "RelocAddr<x>", 0x1234u);
    IDebugLog::Message("%s", "");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(Path("Talvane.log")), "a\tb\nc\nRelocAddr<x>=00001234\n\n");
}

// Each line is on disk as soon as it is written, while the log is still open: the game may die
// at any instruction after it.
TEST_F(LogTest, OpenTruncatesAnOldLogAndEachLineIsOnDiskAtOnce) {
    { std::ofstream(Path("Talvane.log")) << "last session's lines\n"; }
    IDebugLog::Open(Path("Talvane.log").c_str());
    IDebugLog::Message("new");
    EXPECT_EQ(ReadFile(Path("Talvane.log")), "new\n");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(Path("Talvane.log")), "new\n");
}

TEST_F(LogTest, LongMessageIsCutAtTheBuffer) {
    const std::string longText(10000, 'x');
    IDebugLog::Open(Path("Talvane.log").c_str());
    EXPECT_EQ(CaptureMessage(longText.c_str()), std::string(8191, 'x') + "\n");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(Path("Talvane.log")), std::string(8191, 'x') + "\n");
}

// A name that can't be opened for writing (here: a folder of that name) moves the log on to the
// numbered names; when none opens, the log stays on standard output.
TEST_F(LogTest, FallsBackToNumberedNames) {
    const std::string log = Path("Talvane.log");
    const std::string names[] = {log, log + "0", log + "1", log + "2", log + "3", log + "4"};
    for (int blocked = 0; blocked <= 6; ++blocked) {
        SCOPED_TRACE("blocked names: " + std::to_string(blocked));
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
        for (int i = 0; i < blocked; ++i) ASSERT_EQ(mkdir(names[i].c_str(), 0700), 0);

        IDebugLog::Open(log.c_str());
        EXPECT_EQ(CaptureMessage("line"), "line\n");
        IDebugLog::Close();

        if (blocked < 6) {
            EXPECT_EQ(ReadFile(names[blocked]), "line\n");
        }
        for (int i = blocked + 1; i < 6; ++i) EXPECT_FALSE(Exists(names[i])) << names[i];
        EXPECT_FALSE(Exists(log + "5"));
    }
}

TEST(LogReport, AssertionLineFormats) {
    const struct {
        unsigned long long code;
        const char* expected;
    } cases[] = {
        {5, "Assertion failed in f.cpp (12): x (code = 00000005 (5))\n"},
        {0, "Assertion failed in f.cpp (12): x (code = 00000000 (0))\n"},
        // Upper half zero: the 32-bit form, the decimal read as signed.
        {0xFFFFFFFFull, "Assertion failed in f.cpp (12): x (code = FFFFFFFF (-1))\n"},
        // A sign-extended HRESULT: the 64-bit form.
        {0xFFFFFFFF80004005ull, "Assertion failed in f.cpp (12): x (code = FFFFFFFF80004005 (-2147467259))\n"},
        // The 64-bit hexadecimal field is padded with blanks, not zeros.
        {0x100000000ull, "Assertion failed in f.cpp (12): x (code =        100000000 (4294967296))\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        IDebugLog::ReportAssertionWithCode("f.cpp", 12, "x", c.code);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << std::hex << c.code;
    }
    testing::internal::CaptureStdout();
    IDebugLog::ReportAssertion("BranchTrampoline.cpp", 40, "len <= Remain()");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Assertion failed in BranchTrampoline.cpp (40): len <= Remain()\n");
}

// The ending reports: the line is on disk before the process goes, and the caller never gets
// control back.
TEST_F(LogTest, AssertionReportsEndTheProcessAfterTheLine) {
    const std::string log = Path("Talvane.log");
    EXPECT_EXIT(
        {
            IDebugLog::Open(log.c_str());
            IDebugLog::AssertionFailed("a.cpp", 7, "m_base");
            IDebugLog::Message("returned");
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadFile(log), "Assertion failed in a.cpp (7): m_base\n");

    EXPECT_EXIT(
        {
            IDebugLog::Open(log.c_str());
            IDebugLog::AssertionFailedWithCode("a.cpp", 8, "SUCCEEDED(err)", 0xFFFFFFFF80070005ull);
            IDebugLog::Message("returned");
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadFile(log), "Assertion failed in a.cpp (8): SUCCEEDED(err) (code = FFFFFFFF80070005 (-2147024891))\n");
}
