#pragma once
// Shared by the fuzz targets: a private folder in memory for the files the code under test reads
// and writes, the input split into Talvane.ini and Talvane_custom.ini, and the plugin's log and
// standard output kept out of the fuzzer's way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Between the text of Talvane.ini and that of Talvane_custom.ini in an input; without it the
// input is Talvane.ini alone and there is no custom file.
constexpr const char kCustomMark[] = "\n;;custom;;\n";

struct Files {
    std::string ini, custom;
    bool hasCustom = false;
};

inline Files Split(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Files files;
    const size_t mark = input.find(kCustomMark);
    if (mark == std::string::npos) {
        files.ini = input;
    } else {
        files.ini = input.substr(0, mark);
        files.custom = input.substr(mark + sizeof(kCustomMark) - 1);
        files.hasCustom = true;
    }
    return files;
}

inline void ClearFolder();

// A folder of the process's own, gone when the process ends; /dev/shm keeps the file steps off
// the disk.
inline const char* Folder() {
    static char name[] = "/dev/shm/talvane_fuzz_XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(name)) std::abort();
        std::atexit([] {
            ClearFolder();
            rmdir(name);
        });
        return true;
    }();
    (void)made;
    return name;
}

inline std::string PathOf(const char* name) { return std::string(Folder()) + "/" + name; }

inline void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
}

inline bool ReadFile(const std::string& path, std::string& text) {
    text.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, got);
    std::fclose(f);
    return true;
}

// Removes every file of the folder.
inline void ClearFolder() {
    DIR* dir = opendir(Folder());
    if (!dir) std::abort();
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (unlink(PathOf(name.c_str()).c_str()) != 0) std::abort();
    }
    closedir(dir);
}

// An input's files, alone in the folder: Talvane.ini, and Talvane_custom.ini when it has one.
inline Files PutFiles(const uint8_t* data, size_t size) {
    const Files files = Split(data, size);
    ClearFolder();
    WriteFile(PathOf("Talvane.ini"), files.ini);
    if (files.hasCustom) WriteFile(PathOf("Talvane_custom.ini"), files.custom);
    return files;
}

// The plugin echoes its log lines to standard output; the fuzzer's own lines go to standard error.
inline void SilenceStdout() {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "PROPERTY VIOLATED: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace fuzz
