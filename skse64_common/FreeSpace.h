#pragma once
// The search for a trampoline block below a module: the highest free place, within reach of the
// module's code, that the system lets us have. The memory queries and allocations it makes go
// through TrampolineMemory, so that tests can lay out an address space of their own; the plugin
// passes the system's (BranchTrampoline.cpp).
#include <cstddef>
#include <cstdint>

struct MemoryRegion {
    uintptr_t base = 0;
    uintptr_t size = 0;
    bool free = false;
};

struct TrampolineMemory {
    // Describes the region that holds address; false when the query fails.
    bool (*Query)(uintptr_t address, MemoryRegion& region);
    // Commits size bytes of executable memory at address, or nowhere (0). The system may place the
    // block elsewhere than asked.
    uintptr_t (*Allocate)(uintptr_t address, std::size_t size);
    void (*Release)(uintptr_t block);
    // The system's code of the last failed call, for the log.
    unsigned (*LastError)();
};

// Code anywhere in the first 128 MiB of a module reaches a block that starts no lower than this
// below the module base with a 32-bit displacement.
constexpr uintptr_t kMaxDistanceBelowModule = 0x78000000;

// The lowest address at which a block still serves a module at moduleBase.
inline uintptr_t LowerLimitBelow(uintptr_t moduleBase) {
    return moduleBase >= kMaxDistanceBelowModule ? moduleBase - kMaxDistanceBelowModule : 0;
}

// Walks down from moduleBase region by region and returns the block it got, or 0 (logged).
uintptr_t FindBlockBelow(uintptr_t moduleBase, std::size_t size, const TrampolineMemory& memory);
