// hold_file FILE READY RELEASE [MODE]: opens FILE as another program would and keeps it open,
// writes READY, and holds the file until RELEASE exists (at most 60 seconds). MODE:
//   write-share-read  open for reading and writing, others may only read (an editor, a sync
//                     program); the default
//   read-share-read   open for reading, others may only read
//   no-share          open for reading, nobody else may open it at all (a true sharing violation)
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const char* mode = argc == 5 ? argv[4] : "write-share-read";
    DWORD access = GENERIC_READ, share = FILE_SHARE_READ;
    if (std::strcmp(mode, "write-share-read") == 0) {
        access = GENERIC_READ | GENERIC_WRITE;
    } else if (std::strcmp(mode, "no-share") == 0) {
        share = 0;
    } else if (std::strcmp(mode, "read-share-read") != 0) {
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    FILE* ready = std::fopen(argv[2], "w");
    if (!ready) return 1;
    std::fclose(ready);
    for (int i = 0; i < 1200 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    CloseHandle(file);
    return 0;
}
