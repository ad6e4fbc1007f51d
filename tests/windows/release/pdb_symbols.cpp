// Resolves an address inside a DLL through its PDB with Windows' debug-help library, as crash-log
// tools do with the plugins a game had loaded.
//   pdb_symbols <dll> <rva, hex> <function name> <source file name>
// Loads the DLL's symbols at a base of its own choosing (the DLL is not run), then asks for the
// symbol and the source line at base + rva.
#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

void Fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++g_failures;
}

// The file name after the last separator.
std::string BaseName(const char* path) {
    const char* cut = std::strrchr(path, '\\');
    const char* slash = std::strrchr(path, '/');
    if (!cut || (slash && slash > cut)) cut = slash;
    return cut ? cut + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <dll> <rva, hex> <function name> <source file name>\n", argv[0]);
        return 2;
    }
    const char* dll = argv[1];
    const DWORD64 rva = std::strtoull(argv[2], nullptr, 16);
    const std::string wantName = argv[3], wantFile = argv[4];
    // Far from the DLL's preferred base: the lookup must go by offsets, as for a relocated DLL.
    const DWORD64 base = 0x7FF700000000ull;

    const HANDLE process = GetCurrentProcess();
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS);
    if (!SymInitialize(process, nullptr, FALSE)) {
        std::printf("FAIL: SymInitialize (error %lu)\n", GetLastError());
        return 1;
    }
    if (SymLoadModuleEx(process, nullptr, dll, nullptr, base, 0, nullptr, 0) != base) {
        std::printf("FAIL: SymLoadModuleEx on %s (error %lu)\n", dll, GetLastError());
        return 1;
    }

    IMAGEHLP_MODULE64 module = {};
    module.SizeOfStruct = sizeof(module);
    if (!SymGetModuleInfo64(process, base, &module)) {
        Fail("SymGetModuleInfo64");
    } else {
        std::printf("module: symbols of type %d from \"%s\"\n", static_cast<int>(module.SymType),
                    module.LoadedPdbName);
        if (module.SymType != SymPdb) Fail("the symbols do not come from a PDB");
    }

    const DWORD64 address = base + rva;
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    std::memset(storage, 0, sizeof(storage));
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (!SymFromAddr(process, address, &displacement, symbol)) {
        Fail("SymFromAddr finds nothing at +0x" + std::string(argv[2]));
    } else {
        std::printf("symbol: %s+0x%llx (size 0x%lx)\n", symbol->Name, static_cast<unsigned long long>(displacement),
                    symbol->Size);
        if (wantName != symbol->Name) Fail("the symbol is " + std::string(symbol->Name) + ", not " + wantName);
        if (displacement == 0 || (symbol->Size && displacement >= symbol->Size))
            Fail("the address is not inside the function");
    }

    IMAGEHLP_LINE64 line = {};
    line.SizeOfStruct = sizeof(line);
    DWORD column = 0;
    if (!SymGetLineFromAddr64(process, address, &column, &line)) {
        Fail("SymGetLineFromAddr64 finds no source line");
    } else {
        std::printf("line: %s:%lu\n", line.FileName, line.LineNumber);
        if (BaseName(line.FileName) != wantFile) Fail("the source file is not " + wantFile);
    }

    SymCleanup(process);
    return g_failures == 0 ? 0 : 1;
}
