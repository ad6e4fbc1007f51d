#include "skse64_common/BranchTrampoline.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "common/IDebugLog.h"
#include "skse64_common/FreeSpace.h"

BranchTrampoline g_gameTrampoline;
BranchTrampoline g_codegenBuffer;

namespace {

// Distance from the end of a branch instruction to its target, as the signed value the CPU adds.
int64_t Displacement(uintptr_t from, uintptr_t to) { return static_cast<int64_t>(to - from); }

bool QueryRegion(uintptr_t address, MemoryRegion& region) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info))) return false;
    region.base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    region.size = info.RegionSize;
    region.free = info.State == MEM_FREE;
    return true;
}

uintptr_t AllocateBlock(uintptr_t address, std::size_t size) {
    return reinterpret_cast<uintptr_t>(
        VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
}

void ReleaseBlock(uintptr_t block) { VirtualFree(reinterpret_cast<void*>(block), 0, MEM_RELEASE); }

unsigned LastError() { return static_cast<unsigned>(GetLastError()); }

const TrampolineMemory kSystemMemory = {QueryRegion, AllocateBlock, ReleaseBlock, LastError};

CodeWriteObserver gCodeWriteObserver = nullptr;

}  // namespace

void SetCodeWriteObserverForTesting(CodeWriteObserver observer) { gCodeWriteObserver = observer; }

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
        if (gCodeWriteObserver) gCodeWriteObserver(start, span, CodeWrite::OneLockedStore);
    } else {
        std::memcpy(reinterpret_cast<void*>(site), bytes, len);
        if (gCodeWriteObserver) gCodeWriteObserver(site, len, CodeWrite::PlainCopy);
    }
    VirtualProtect(reinterpret_cast<void*>(start), span, oldProtect, &oldProtect);
}

bool BranchTrampoline::Create(std::size_t size, void* module) {
    if (!module) module = GetModuleHandleA(nullptr);
    if (m_base) return true;

    const uintptr_t block = FindBlockBelow(reinterpret_cast<uintptr_t>(module), size, kSystemMemory);
    if (!block) return false;
    m_base = reinterpret_cast<void*>(block);
    m_size = size;
    m_allocated = 0;
    return true;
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
