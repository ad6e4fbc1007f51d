// hold_file FILE READY RELEASE: opens FILE for writing while letting others only read it, as an
// editor or a file-sync program holds a file, writes READY, and keeps the file until RELEASE
// exists (at most 60 seconds).
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    FILE* ready = std::fopen(argv[2], "w");
    if (!ready) return 1;
    std::fclose(ready);
    for (int i = 0; i < 1200 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    CloseHandle(file);
    return 0;
}
