#include "skse64_common/FreeSpace.h"

#include <cinttypes>

#include "common/IDebugLog.h"

namespace {

// Windows reserves address space in pieces of this size, aligned to it.
constexpr uintptr_t kAllocationGranularity = 0x10000;

// The next candidate below a failed one: the 64 KiB boundary below it.
uintptr_t NextLowerCandidate(uintptr_t candidate) {
    const uintptr_t aligned = candidate & ~(kAllocationGranularity - 1);
    return aligned == candidate ? candidate - kAllocationGranularity : aligned;
}

// The block at exactly address, or 0 (logged).
uintptr_t TryAllocateAt(uintptr_t address, std::size_t size, const TrampolineMemory& memory) {
    // The Microsoft run-time spells the 64-bit conversions I64; glibc does not know them.
#ifdef _WIN32
#define TALVANE_X64 "%016I64X"
#else
#define TALVANE_X64 "%016" PRIX64
#endif
    const uintptr_t block = memory.Allocate(address, size);
    if (!block) {
        _MESSAGE("trampoline alloc " TALVANE_X64 "x" TALVANE_X64 " failed (%08X)", static_cast<uint64_t>(address),
                 static_cast<uint64_t>(size), memory.LastError());
        return 0;
    }
    if (block != address) {
        // Windows rounds a requested address down to its allocation granularity; a block that
        // moved may lie out of reach or over what the walk already passed.
        _MESSAGE("trampoline alloc " TALVANE_X64 "x" TALVANE_X64 " landed at %p, not where asked",
                 static_cast<uint64_t>(address), static_cast<uint64_t>(size), reinterpret_cast<void*>(block));
        memory.Release(block);
        return 0;
    }
#undef TALVANE_X64
    return block;
}

}  // namespace

uintptr_t FindBlockBelow(uintptr_t moduleBase, std::size_t size, const TrampolineMemory& memory) {
    const uintptr_t lowerLimit = LowerLimitBelow(moduleBase);

    // Wine's query describes a free region from the queried page up, so the walk goes down page by
    // page and keeps meeting the same free region top, and so the same candidates, until it passes
    // an allocation. Candidates are tried from the top down, so every one at or above the lowest
    // that failed has been asked for already and is not asked for again.
    uintptr_t lowestFailed = UINTPTR_MAX;
    uintptr_t addr = moduleBase - 1;
    for (;;) {
        MemoryRegion region;
        if (!memory.Query(addr, region)) {
            _MESSAGE("VirtualQuery failed: %08X", memory.LastError());
            return 0;
        }

        if (region.free && region.size >= size) {
            // The top of the region first; when that can't be had (taken meanwhile, or not on the
            // allocation granularity), each lower 64 KiB boundary of the same region in turn.
            uintptr_t candidate = region.base + region.size - size;
            for (;;) {
                if (candidate >= lowestFailed) candidate = (lowestFailed - 1) & ~(kAllocationGranularity - 1);
                // A block below the limit would be out of reach of the module's own code: every
                // branch through it would fail later, so it is refused here.
                if (candidate < lowerLimit) {
                    _MESSAGE("couldn't allocate trampoline, no free space before image");
                    return 0;
                }
                // Address 0 would ask for a block anywhere, and nothing lies below it.
                if (candidate < region.base || candidate < kAllocationGranularity) break;
                if (const uintptr_t block = TryAllocateAt(candidate, size, memory)) return block;
                lowestFailed = candidate;
                candidate = NextLowerCandidate(candidate);
            }
        }
        addr = region.base - 1;
        if (addr < lowerLimit) break;
    }

    _MESSAGE("couldn't allocate trampoline, no free space before image");
    return 0;
}
