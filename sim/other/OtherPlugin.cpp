// Another plugin of the player's, for the simulated game's --foreign-patch: it patches one site of
// the game first, the way such plugins do. The site gets a five-byte jump to a block of this
// plugin's near the game; the block jumps on into this DLL's own code, which jumps back to the
// block's copy of the instructions that the jump displaced, and from there behind the site. The
// game therefore runs exactly as before, only through this plugin.
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

// Code of this DLL's own, in its image, so that the chain from the site ends in this module.
__attribute__((section(".othertx"), aligned(16))) uint8_t g_code[16];

void AbsoluteJump(uint8_t* at, uintptr_t target) {
    static const uint8_t kJmpRip[6] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp qword ptr [rip+0]
    std::memcpy(at, kJmpRip, sizeof kJmpRip);
    std::memcpy(at + 6, &target, 8);
}

// A block within reach of a five-byte jump from the game: the highest free 64 KiB below its image.
uint8_t* BlockNearGame() {
    const uintptr_t game = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    for (uintptr_t at = (game - 0x10000) & ~uintptr_t{0xFFFF}; at > game - 0x40000000; at -= 0x10000) {
        void* block =
            VirtualAlloc(reinterpret_cast<void*>(at), 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (block == reinterpret_cast<void*>(at)) return static_cast<uint8_t*>(block);
        if (block) VirtualFree(block, 0, MEM_RELEASE);
    }
    return nullptr;
}

}  // namespace

// Moves the first `length` bytes at site (whole instructions) into the block; when relOffset is
// not negative, the instruction ending at relEnd holds a 32-bit displacement there, which the copy
// keeps pointing at the same target.
extern "C" __declspec(dllexport) bool PatchSite(uint8_t* site, uint32_t length, int32_t relOffset, uint32_t relEnd) {
    uint8_t* block = BlockNearGame();
    if (!block || length < 5 || length > 32) return false;

    uint8_t* moved = block + 16;
    std::memcpy(moved, site, length);
    if (relOffset >= 0) {
        int32_t rel;
        std::memcpy(&rel, site + relOffset, 4);
        const intptr_t target = reinterpret_cast<intptr_t>(site) + relEnd + rel;
        const intptr_t moved32 = target - (reinterpret_cast<intptr_t>(moved) + relEnd);
        if (moved32 < INT32_MIN || moved32 > INT32_MAX) return false;
        rel = static_cast<int32_t>(moved32);
        std::memcpy(moved + relOffset, &rel, 4);
    }
    AbsoluteJump(moved + length, reinterpret_cast<uintptr_t>(site) + length);

    DWORD old;
    VirtualProtect(g_code, sizeof g_code, PAGE_EXECUTE_READWRITE, &old);
    AbsoluteJump(g_code, reinterpret_cast<uintptr_t>(moved));
    AbsoluteJump(block, reinterpret_cast<uintptr_t>(g_code));

    uint8_t jump[32];
    std::memset(jump, 0x90, sizeof jump);
    jump[0] = 0xE9;
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(block) - reinterpret_cast<intptr_t>(site + 5));
    std::memcpy(jump + 1, &rel, 4);
    VirtualProtect(site, length, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(site, jump, length);
    VirtualProtect(site, length, old, &old);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return true;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
