#include "skse64_common/BranchTrampoline.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "common/IDebugLog.h"

BranchTrampoline g_gameTrampoline;
BranchTrampoline g_codegenBuffer;

namespace {

// Code anywhere in the first 128 MiB of a module reaches a block that starts no lower than this
// below the module base with a 32-bit displacement.
constexpr uintptr_t kMaxDistanceBelowModule = 0x78000000;

// Windows reserves address space in pieces of this size, aligned to it.
constexpr uintptr_t kAllocationGranularity = 0x10000;

// The next candidate below a failed one: the 64 KiB boundary below it.
uintptr_t NextLowerCandidate(uintptr_t candidate) {
    const uintptr_t aligned = candidate & ~(kAllocationGranularity - 1);
    return aligned == candidate ? candidate - kAllocationGranularity : aligned;
}

// Distance from the end of a branch instruction to its target, as the signed value the CPU adds.
int64_t Displacement(uintptr_t from, uintptr_t to) { return static_cast<int64_t>(to - from); }

// The block at exactly address, or null (logged).
void* TryAllocateAt(uintptr_t address, std::size_t size) {
    void* block =
        VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!block) {
        _MESSAGE("trampoline alloc %016I64Xx%016I64X failed (%08X)", static_cast<unsigned long long>(address),
                 static_cast<unsigned long long>(size), static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    if (block != reinterpret_cast<void*>(address)) {
        // Windows rounds a requested address down to its allocation granularity; a block that
        // moved may lie out of reach or over what the walk already passed.
        _MESSAGE("trampoline alloc %016I64Xx%016I64X landed at %p, not where asked",
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(size), block);
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    return block;
}

}  // namespace

// Game code is mapped execute-read; it is made writable only for the bytes being patched, and
// only for the moment of the write.
//
// Another game thread may already run the code being patched. A branch goes in with one locked
// 8-byte store whenever its bytes fit in 8 bytes of one cache line (the bytes around it are
// stored back unchanged): a thread then runs either the old instruction or the new one, never
// half of each. Longer writes, or writes across a line, are copied as they are.
void WriteCodeBytes(uintptr_t site, const void* bytes, std::size_t len) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t lineEnd = (site | (kLine - 1)) + 1;
    const bool oneStore = len <= 8 && site + len <= lineEnd;
    const uintptr_t start = oneStore ? (site + 8 <= lineEnd ? site : lineEnd - 8) : site;
    const std::size_t span = oneStore ? 8 : len;

    DWORD oldProtect = 0;
    VirtualProtect(reinterpret_cast<void*>(start), span, PAGE_EXECUTE_READWRITE, &oldProtect);
    if (oneStore) {
        auto* word = reinterpret_cast<uint64_t*>(start);
        uint64_t expected;
        std::memcpy(&expected, word, sizeof(expected));
        uint64_t desired;
        do {
            desired = expected;
            std::memcpy(reinterpret_cast<uint8_t*>(&desired) + (site - start), bytes, len);
        } while (!__atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    } else {
        std::memcpy(reinterpret_cast<void*>(site), bytes, len);
    }
    VirtualProtect(reinterpret_cast<void*>(start), span, oldProtect, &oldProtect);
}

bool BranchTrampoline::Create(std::size_t size, void* module) {
    if (!module) module = GetModuleHandleA(nullptr);
    if (m_base) return true;

    const uintptr_t moduleBase = reinterpret_cast<uintptr_t>(module);
    const uintptr_t lowerLimit = moduleBase >= kMaxDistanceBelowModule ? moduleBase - kMaxDistanceBelowModule : 0;

    // VirtualQuery describes a region from the queried page up, so the walk goes down page by page
    // and keeps meeting the same free region top, and so the same candidates, until it passes an
    // allocation. Candidates are tried from the top down, so every one at or above the lowest that
    // failed has been asked for already and is not asked for again.
    uintptr_t lowestFailed = UINTPTR_MAX;
    uintptr_t addr = moduleBase - 1;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(addr), &info, sizeof(info))) {
            _MESSAGE("VirtualQuery failed: %08X", static_cast<unsigned>(GetLastError()));
            return false;
        }

        const uintptr_t regionBase = reinterpret_cast<uintptr_t>(info.BaseAddress);
        if (info.State == MEM_FREE && info.RegionSize >= size) {
            // The top of the region first; when that can't be had (taken meanwhile, or not on the
            // allocation granularity), each lower 64 KiB boundary of the same region in turn.
            uintptr_t candidate = regionBase + info.RegionSize - size;
            for (;;) {
                if (candidate >= lowestFailed) candidate = (lowestFailed - 1) & ~(kAllocationGranularity - 1);
                // A block below the limit would be out of reach of the module's own code: every
                // branch through it would fail later, so it is refused here.
                if (candidate < lowerLimit) {
                    _MESSAGE("couldn't allocate trampoline, no free space before image");
                    return false;
                }
                // Address 0 would ask for a block anywhere, and nothing lies below it.
                if (candidate < regionBase || candidate < kAllocationGranularity) break;
                if (void* block = TryAllocateAt(candidate, size)) {
                    m_base = block;
                    m_size = size;
                    m_allocated = 0;
                    return true;
                }
                lowestFailed = candidate;
                candidate = NextLowerCandidate(candidate);
            }
        }
        addr = regionBase - 1;
        if (addr < lowerLimit) break;
    }

    _MESSAGE("couldn't allocate trampoline, no free space before image");
    return false;
}

void* BranchTrampoline::Allocate(std::size_t size) {
    if (Remain() < size) return nullptr;
    void* result = static_cast<char*>(m_base) + m_allocated;
    m_allocated += size;
    return result;
}

void* BranchTrampoline::BeginAlloc() {
    ASSERT(m_base);
    ASSERT(!m_curAlloc);
    m_curAlloc = static_cast<char*>(m_base) + m_allocated;
    return m_curAlloc;
}

void BranchTrampoline::CommitAlloc(void* end) {
    ASSERT(m_base);
    ASSERT(m_curAlloc);
    // Unsigned on purpose: an end before the start is a huge length and fails the test.
    const std::size_t len = reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(m_curAlloc);
    ASSERT(len <= Remain());
    m_allocated += len;
    m_curAlloc = nullptr;
}

bool BranchTrampoline::WriteJumpViaSlot(uintptr_t src, uintptr_t dst) {
    ASSERT(m_base);

    auto* slot = static_cast<uint64_t*>(Allocate(sizeof(uint64_t)));
    const int64_t displ = Displacement(src + 6, reinterpret_cast<uintptr_t>(slot));
    const bool result = slot && displ >= INT32_MIN && displ <= INT32_MAX;
    ASSERT(result);

    // The slot is filled before the jump that reads it exists.
    *slot = dst;

    // jmp qword ptr [rip+displ]
    uint8_t code[6] = {0xFF, 0x25};
    const int32_t displ32 = static_cast<int32_t>(displ);
    std::memcpy(code + 2, &displ32, sizeof(displ32));
    WriteCodeBytes(src, code, sizeof(code));
    return true;
}

bool BranchTrampoline::WriteJumpViaStub(uintptr_t src, uintptr_t dst) {
    ASSERT(m_base);

    auto* stub = static_cast<uint8_t*>(Allocate(14));
    const bool result = stub != nullptr;
    ASSERT(result);

    // jmp qword ptr [rip+0], then the absolute target right behind it
    stub[0] = 0xFF;
    stub[1] = 0x25;
    std::memset(stub + 2, 0, 4);
    std::memcpy(stub + 6, &dst, sizeof(dst));

    const int64_t trampolineDispl = Displacement(src + 5, reinterpret_cast<uintptr_t>(stub));
    ASSERT((trampolineDispl >= _I32_MIN) && (trampolineDispl <= _I32_MAX));

    // jmp rel32
    uint8_t code[5] = {0xE9};
    const int32_t displ32 = static_cast<int32_t>(trampolineDispl);
    std::memcpy(code + 1, &displ32, sizeof(displ32));
    WriteCodeBytes(src, code, sizeof(code));
    return true;
}

bool BranchTrampoline::WriteDirectCall(uintptr_t src, uintptr_t dst) {
    const int64_t displ = Displacement(src + 5, dst);
    if (displ < INT32_MIN || displ > INT32_MAX) return false;

    // call rel32
    uint8_t code[5] = {0xE8};
    const int32_t displ32 = static_cast<int32_t>(displ);
    std::memcpy(code + 1, &displ32, sizeof(displ32));
    WriteCodeBytes(src, code, sizeof(code));
    return true;
}
