#include "address/PatchOwner.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "common/Utf8Path.h"

namespace {

// Enough for a plugin's own jump block in front of its code; a loop of jumps ends here too.
constexpr int kMaxHops = 4;
// The longest branch form read: mov rax, imm64; jmp rax.
constexpr std::size_t kLongestBranch = 12;

bool Readable(uintptr_t address) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info))) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.State == MEM_COMMIT && (info.Protect & kReadable) && !(info.Protect & PAGE_GUARD);
}

bool ReadableRange(uintptr_t address, std::size_t len) { return Readable(address) && Readable(address + len - 1); }

template <typename T>
T Read(uintptr_t address) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof(v));
    return v;
}

// The target of the branch at address, or 0 when it holds none.
uintptr_t BranchTarget(uintptr_t at) {
    if (!ReadableRange(at, kLongestBranch)) return 0;
    const uint8_t op = Read<uint8_t>(at);
    if (op == 0xE9 || op == 0xE8) return at + 5 + static_cast<intptr_t>(Read<int32_t>(at + 1));
    if (op == 0xFF && Read<uint8_t>(at + 1) == 0x25) {
        const uintptr_t slot = at + 6 + static_cast<intptr_t>(Read<int32_t>(at + 2));
        return ReadableRange(slot, 8) ? Read<uintptr_t>(slot) : 0;
    }
    if (op == 0x48 && Read<uint8_t>(at + 1) == 0xB8 && Read<uint8_t>(at + 10) == 0xFF && Read<uint8_t>(at + 11) == 0xE0)
        return Read<uintptr_t>(at + 2);
    return 0;
}

// The file name of the module that holds address, or empty.
std::string ModuleName(uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        module == GetModuleHandleW(nullptr))
        return "";
    // Room for the longest path Windows has: Wine (and so Proton) loads plugins from folders
    // deeper than MAX_PATH.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (!n || n >= path.size()) return "";
    const wchar_t* name = path.c_str();
    for (const wchar_t* c = path.c_str(); *c; ++c)
        if (*c == L'\\' || *c == L'/') name = c + 1;
    return Utf8Path(name);
}

}  // namespace

std::string PatchOwner(uintptr_t site) {
    uintptr_t at = site;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        at = BranchTarget(at);
        if (!at) return "";
        std::string name = ModuleName(at);
        if (!name.empty()) return name;
    }
    return "";
}
