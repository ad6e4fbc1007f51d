#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/IDebugLog.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder of its own per test, the same in a death test's child as in its parent.
std::string TestFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(temp) + "talvane_" + info->test_suite_name() + "_" + info->name();
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void RemoveFolder(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(path);
            } else {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

class WinLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestFolder();
        RemoveFolder(dir_);
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
        log_ = dir_ + "\\Talvane.log";
    }
    void TearDown() override {
        IDebugLog::Close();
        RemoveFolder(dir_);
    }

    std::string dir_, log_;
};

std::string Captured(void (*emit)()) {
    testing::internal::CaptureStdout();
    emit();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Opens path for writing the way another program holding the file would.
HANDLE HoldForWriting(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST_F(WinLogTest, LinesEndInCrLfOnDiskAndKeepTheirText) {
    IDebugLog::Open(log_.c_str());
    IDebugLog::Message("a\tb\nc");
    IDebugLog::Message("imagebase = %016I64X", 0x140000000ull);
    IDebugLog::Message("%p", reinterpret_cast<void*>(0x7FF612340000ull));
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(log_), "a\tb\r\nc\r\nimagebase = 0000000140000000\r\n00007FF612340000\r\n");
}

// Game threads may log while the main thread reloads: with the Microsoft formatter, which leaves a
// cut-off text unterminated, every line is still whole, one writer's, and at most the buffer long.
TEST_F(WinLogTest, LinesOfSeveralThreadsStayWholeAndLongOnesAreCut) {
    IDebugLog::Open(log_.c_str());
    constexpr int kThreads = 4, kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string longText(9000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 2) {
                    IDebugLog::Message("%s", longText.c_str());
                } else {
                    IDebugLog::Message("thread %d line %d", t, i);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::fflush(stdout);
    const std::string echoed = testing::internal::GetCapturedStdout();
    IDebugLog::Close();
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), kThreads * kLines) << "every line echoed";

    std::istringstream text(ReadFile(log_));
    int longLines[kThreads] = {}, shortLines[kThreads] = {};
    const std::regex shortLine("thread ([0-9]) line ([0-9]+)\r");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (std::regex_match(line, m, shortLine)) {
            ++shortLines[std::stoi(m[1])];
            continue;
        }
        ASSERT_EQ(line.size(), 8192u) << "8,191 characters and the CR";
        const char c = line[0];
        ASSERT_TRUE(c >= 'a' && c < 'a' + kThreads) << line.substr(0, 40);
        EXPECT_EQ(line, std::string(8191, c) + "\r") << "a cut line of one writer";
        ++longLines[c - 'a'];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(longLines[t], kLines / 2) << t;
        EXPECT_EQ(shortLines[t], kLines / 2) << t;
    }
}

TEST_F(WinLogTest, OpenLogCanBeReadButNotWrittenByOthers) {
    IDebugLog::Open(log_.c_str());
    IDebugLog::Message("written");
    HANDLE reader = CreateFileA(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    HANDLE writer = HoldForWriting(log_);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

// Another game instance holding Talvane.log moves the log on to Talvane.log0, then .log1 and so
// on; with all six held it stays on standard output.
TEST_F(WinLogTest, HeldLogFallsBackToNumberedNames) {
    const std::string names[] = {log_, log_ + "0", log_ + "1", log_ + "2", log_ + "3", log_ + "4"};
    for (int held : {1, 2, 6}) {
        SCOPED_TRACE("held: " + std::to_string(held));
        HANDLE holders[6] = {};
        for (int i = 0; i < held; ++i) {
            holders[i] = HoldForWriting(names[i]);
            ASSERT_NE(holders[i], INVALID_HANDLE_VALUE);
        }
        IDebugLog::Open(log_.c_str());
        EXPECT_EQ(Captured([] { IDebugLog::Message("line"); }), "line\n");
        IDebugLog::Close();
        for (int i = 0; i < held; ++i) CloseHandle(holders[i]);

        for (int i = 0; i < held; ++i) EXPECT_EQ(ReadFile(names[i]), "") << names[i];
        if (held < 6) {
            EXPECT_EQ(ReadFile(names[held]), "line\r\n");
        }
        for (int i = held + 1; i < 6; ++i) EXPECT_FALSE(Exists(names[i])) << names[i];
        EXPECT_FALSE(Exists(log_ + "5"));
        for (const auto& n : names) DeleteFileA(n.c_str());
    }
}

// Opening the log again closes the file it had first: it is not held against itself, and the
// new lines do not move on to a numbered name.
TEST_F(WinLogTest, OpeningAgainClosesTheFirstFile) {
    IDebugLog::Open(log_.c_str());
    IDebugLog::Message("first");
    IDebugLog::Open(log_.c_str());
    IDebugLog::Message("second");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(log_), "second\r\n");
    EXPECT_FALSE(Exists(log_ + "0"));
}

// A file where the log's folder should be is left as it is, and the lines still reach standard
// output.
TEST_F(WinLogTest, FileInPlaceOfTheFolderIsLeftAlone) {
    std::ofstream(dir_ + "\\Talvane", std::ios::binary) << "old\r\n";
    IDebugLog::Open((dir_ + "\\Talvane\\Talvane.log").c_str());
    EXPECT_EQ(Captured([] { IDebugLog::Message("line"); }), "line\n");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(dir_ + "\\Talvane"), "old\r\n");
}

TEST(WinLogReport, CodeFormsWithTheMicrosoftConversions) {
    EXPECT_EQ(Captured([] { IDebugLog::ReportAssertionWithCode("f.cpp", 3, "x", 5); }),
              "Assertion failed in f.cpp (3): x (code = 00000005 (5))\n");
    EXPECT_EQ(Captured([] { IDebugLog::ReportAssertionWithCode("f.cpp", 3, "x", 0xFFFFFFFF80004005ull); }),
              "Assertion failed in f.cpp (3): x (code = FFFFFFFF80004005 (-2147467259))\n");
    EXPECT_EQ(Captured([] { IDebugLog::ReportAssertionWithCode("f.cpp", 3, "x", 0x100000000ull); }),
              "Assertion failed in f.cpp (3): x (code =        100000000 (4294967296))\n");
}

TEST_F(WinLogTest, AssertionEndsTheProcessWithTheLineOnDisk) {
    EXPECT_EXIT(
        {
            IDebugLog::Open(log_.c_str());
            IDebugLog::AssertionFailedWithCode("t.cpp", 9, "SUCCEEDED(err)", 5);
            IDebugLog::Message("returned");
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadFile(log_), "Assertion failed in t.cpp (9): SUCCEEDED(err) (code = 00000005 (5))\r\n");
}

TEST(WinLogFolder, CreatesTheMissingFoldersBelowDocuments) {
    char docs[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, docs), S_OK);
    const std::string top = std::string(docs) + "\\TalvaneLogTest";
    RemoveFolder(top);

    EXPECT_TRUE(IDebugLog::OpenRelativeToFolder(CSIDL_PERSONAL, "\\TalvaneLogTest\\a/b\\Talvane.log"));
    IDebugLog::Message("here");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(top + "\\a\\b\\Talvane.log"), "here\r\n");
    // The file name itself is never made a folder.
    EXPECT_FALSE(GetFileAttributesA((top + "\\a\\b\\Talvane.log").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // A folder name may end in a space or a dot (NTFS keeps both; a redirected documents folder or
    // one made by another tool can have one), and Windows drops them from the last name of a path
    // it is given: the folder so named is the one made, and none of the shorter name appears beside
    // it. (Wine drops a dot at the end of any folder name in a path, so only the space is tried.)
    EXPECT_TRUE(IDebugLog::OpenRelativeToFolder(CSIDL_PERSONAL, "\\TalvaneLogTest\\Acme \\Talvane.log"));
    IDebugLog::Message("here");
    IDebugLog::Close();
    EXPECT_EQ(ReadFile(top + "\\Acme \\Talvane.log"), "here\r\n");
    EXPECT_FALSE(Exists(top + "\\Acme"));
    DeleteFileA((top + "\\Acme \\Talvane.log").c_str());
    RemoveDirectoryA((top + "\\Acme \\").c_str());
    RemoveFolder(top);
}

// The longest path Windows takes has MAX_PATH - 1 characters (the last unit is the terminating
// zero): one that long is the log, a longer one is said on standard output and no file or
// folder is made.
TEST(WinLogFolder, PathOfMaxPathCharactersOrMoreIsNotOpened) {
    char docs[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, docs), S_OK);
    const std::string top = std::string(docs) + "\\TalvaneLogTest";
    const std::string head = "\\TalvaneLogTest\\", tail = "\\Talvane.log";
    const std::size_t fill = MAX_PATH - 1 - std::strlen(docs) - head.size() - tail.size();
    ASSERT_GT(fill, 0u);
    ASSERT_LT(fill, 255u) << "one folder name";
    for (const std::size_t extra : {0, 1}) {
        SCOPED_TRACE("characters: " + std::to_string(MAX_PATH - 1 + extra));
        RemoveFolder(top);
        const std::string rel = head + std::string(fill + extra, 'a') + tail;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(IDebugLog::OpenRelativeToFolder(CSIDL_PERSONAL, rel.c_str()));
        IDebugLog::Message("line");
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        IDebugLog::Close();
        if (extra == 0) {
            EXPECT_EQ(out, "line\n");
            EXPECT_EQ(ReadFile(docs + rel), "line\r\n");
        } else {
            EXPECT_EQ(out, "log path too long, logging to standard output only: " + std::string(docs) + rel + "\nline\n");
            EXPECT_FALSE(Exists(top));
        }
    }
    RemoveFolder(top);
}

// A folder that can't be resolved is reported on standard output and start-up goes on without a
// log file.
TEST(WinLogFolder, UnresolvableFolderIsReportedAndTheProcessGoesOn) {
    IDebugLog::Close();
    bool opened = true;
    testing::internal::CaptureStdout();
    opened = IDebugLog::OpenRelativeToFolder(0x7F, "\\TalvaneLogTest\\Talvane.log");
    IDebugLog::Message("still running");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened);
    const std::regex expected(
        "SHGetFolderPath 0000007F failed \\(result = 8[0-9A-F]{7} lasterr = [0-9A-F]{8}\\)\n"
        "Assertion failed in common/IDebugLog_win\\.cpp \\([0-9]+\\): SUCCEEDED\\(err\\) "
        "\\(code = FFFFFFFF8[0-9A-F]{7} \\(-[0-9]+\\)\\)\n"
        "still running\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}
