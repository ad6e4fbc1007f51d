#pragma once
// Shared by the configuration tests: a private folder per test, the log captured into a file in
// it, and one way to run either deliverable's loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/IDebugLog.h"
#include "config/Config.h"

namespace config_test {

using ::TemporaryFileFor;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The file the plugin writes when none exists, as the layout describes it.
inline std::string DefaultFile() {
    const std::string text = ReadFile(std::string(TALVANE_TEST_DATA) + "/default_Talvane.ini");
    EXPECT_FALSE(text.empty()) << "fixture default_Talvane.ini is missing";
    return text;
}

// Runs the deliverable's loader on a path; Talvane's gives no result and counts as true.
inline bool RunLoader(SettingsRecord& settings, const std::string& path) {
#if TALVANE_AE
    return LoadConfig(settings, path);
#else
    LoadConfigFrom(settings, path);
    return true;
#endif
}

// Runs step in a child process that lacks root's power to override file permissions, its log
// going to logPath. Returns the child's exit status: 0 when step returns true, 1 otherwise, 77
// when it couldn't drop its rights.
inline int RunUnprivileged(const std::string& logPath, const std::function<bool()>& step) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        IDebugLog::Open(logPath.c_str());
        const bool ok = step();
        IDebugLog::Close();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The loader, unprivileged: 0 for a true result (and, where accept is given, settings it
// accepts), 1 otherwise, 77 when it couldn't drop its rights.
inline int RunLoaderUnprivileged(const std::string& path, const std::string& logPath,
                                 const std::function<bool(const SettingsRecord&)>& accept = nullptr) {
    return RunUnprivileged(logPath, [&] {
        SettingsRecord s;
        return RunLoader(s, path) && (!accept || accept(s));
    });
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvane_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        IDebugLog::Open(LogPath().c_str());
    }
    void TearDown() override {
        IDebugLog::Close();
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string IniPath() const { return Path("Talvane.ini"); }
    std::string LogPath() const { return Path("Talvane.log"); }

    // Every line logged since the test began (the log is flushed line by line).
    std::vector<std::string> LogLines() const { return SplitLines(ReadFile(LogPath())); }

    static std::vector<std::string> SplitLines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Loads a file holding text from the test's Talvane.ini.
    bool LoadText(SettingsRecord& settings, const std::string& text) {
        WriteFile(IniPath(), text);
        return RunLoader(settings, IniPath());
    }

    std::string dir_;
};

}  // namespace config_test
