// Writes the Talvane.ini that ships with the release: the file the plugin itself writes when a
// player has none, produced by the plugin's own loader and writer so the two can never drift.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/Config.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path of Talvane.ini to write>\n", argc > 0 ? argv[0] : "write_default_ini");
        return 2;
    }
    const std::filesystem::path path(argv[1]);

    // The loader keeps a current file as it is, so a file left from an earlier run goes first;
    // anything but a plain file at that path is not ours to delete.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status)) {
            std::fprintf(stderr, "%s exists and is not a regular file; nothing written\n", argv[1]);
            return 1;
        }
        if (!std::filesystem::remove(path, error)) {
            std::fprintf(stderr, "can't replace %s: %s\n", argv[1], error.message().c_str());
            return 1;
        }
    }

    SettingsRecord settings;
    return LoadConfig(settings, path.string()) ? 0 : 1;
}
