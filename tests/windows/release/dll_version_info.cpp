// Reads a DLL's version resource back as Explorer, mod managers and crash-log tools do, and
// compares it with what the release must say.
//   dll_version_info <dll> <a.b.c.d> [Key=value | Key~part]...
// <a.b.c.d> is the binary file and product version; Key=value wants the string exactly,
// Key~part wants it to contain part.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Mismatches are counted instead of ending the run, so one run reports several; main turns any
// nonzero count into exit code 1.
int g_failures = 0;

void Fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++g_failures;
}

std::string Dotted(DWORD ms, DWORD ls) {
    char text[64];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <dll> <a.b.c.d> [Key=value | Key~part]...\n", argv[0]);
        return 2;
    }
    const char* dll = argv[1];
    const std::string fixedVersion = argv[2];

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(dll, &handle);
    if (size == 0) {
        std::printf("FAIL: %s has no version resource (error %lu)\n", dll, GetLastError());
        return 1;
    }
    // VerQueryValueA returns pointers into this block, not copies, so it must stay alive and
    // unresized while fixed, translations and text are in use.
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(dll, handle, size, block.data())) {
        std::printf("FAIL: GetFileVersionInfoA on %s (error %lu)\n", dll, GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedBytes = 0;
    // The order of the tests matters: the pointer and the length are checked before dwSignature is
    // read through the pointer.
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedBytes) || !fixed ||
        fixedBytes < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        Fail("no fixed version record");
    } else {
        const std::string file = Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        const std::string product = Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        std::printf("fixed: file %s product %s type %lu\n", file.c_str(), product.c_str(), fixed->dwFileType);
        if (file != fixedVersion) Fail("binary file version " + file + ", not " + fixedVersion);
        if (product != fixedVersion) Fail("binary product version " + product + ", not " + fixedVersion);
        if (fixed->dwFileType != VFT_DLL) Fail("file type is not VFT_DLL");
        // A release build: not marked debug, pre-release, patched or private.
        if (fixed->dwFileFlags & fixed->dwFileFlagsMask) Fail("file flags are set");
        if (fixed->dwFileOS != VOS_NT_WINDOWS32) Fail("the file OS is not VOS_NT_WINDOWS32");
    }

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    // The length is in bytes and may cover several language pairs. At least one whole pair is
    // needed, because every string lookup below is built from translations[0]; without it there is
    // nothing to look up, so the run ends here.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translationBytes) ||
        translationBytes < sizeof(Translation)) {
        Fail("no translation table");
        return 1;
    }

    for (int i = 3; i < argc; ++i) {
        const std::string want = argv[i];
        // The first separator decides, and later ones belong to the value: "Key=a~b" wants exactly
        // "a~b". An empty key is refused as a usage error, with exit code 2.
        const std::size_t sep = want.find_first_of("=~");
        if (sep == std::string::npos || sep == 0) {
            std::fprintf(stderr, "bad expectation: %s\n", argv[i]);
            return 2;
        }
        const std::string key = want.substr(0, sep), value = want.substr(sep + 1);
        char subBlock[128];
        // String tables are named by language and code page, four hex digits each: 0x0409 and
        // 0x04b0 give "\StringFileInfo\040904b0\" followed by the key.
        std::snprintf(subBlock, sizeof(subBlock), "\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
                      translations[0].codePage, key.c_str());
        char* text = nullptr;
        UINT chars = 0;
        if (!VerQueryValueA(block.data(), subBlock, reinterpret_cast<void**>(&text), &chars) || !text) {
            Fail(key + " is missing");
            continue;
        }
        std::printf("%s: %s\n", key.c_str(), text);
        const bool exact = want[sep] == '=';
        // With ~ an empty value accepts any text, since strstr finds an empty string everywhere;
        // with = it accepts only an empty text.
        if (exact ? value != text : std::strstr(text, value.c_str()) == nullptr)
            Fail(key + " is \"" + text + "\", wanted " + (exact ? "" : "a text with ") + "\"" + value + "\"");
    }
    return g_failures == 0 ? 0 : 1;
}
