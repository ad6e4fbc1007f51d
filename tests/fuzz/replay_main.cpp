// Runs a fuzz target once on every input given, files or folders of files, without libFuzzer:
// the native build replays the seed inputs this way under its sanitizers.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"

// Replays saved fuzz inputs without a fuzzing engine. Arguments are first expanded into one flat
// list of files, then the target is initialized once and fed each file's bytes in that order. A
// path that can't be examined or a file that can't be read ends the run with status 2.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "no such input: %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // Skipping dot names leaves out hidden files and also "." and "..", which would make the
        // recursion below endless.
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes a replay repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) Collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) Collect(argv[i], files);
    // Also reached when the given folders hold no inputs.
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const auto& file : files) {
        std::string data;
        if (!fuzz::ReadFile(file, data)) {
            std::fprintf(stderr, "can't read %s\n", file.c_str());
            return 2;
        }
        // Printed before the call, so if the target aborts, the last name shown is the input that
        // did it.
        std::fprintf(stderr, "%s\n", file.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", files.size());
    return 0;
}
