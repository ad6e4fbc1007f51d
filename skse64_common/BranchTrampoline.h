#pragma once
// A block of executable memory just below a module, so that every site in the module reaches it
// with a 32-bit displacement. Branch writers place 8-byte slots and 14-byte jump stubs in it;
// generated stubs are claimed with BeginAlloc / CommitAlloc.
#include <cstddef>
#include <cstdint>

class BranchTrampoline {
public:
    // Allocates size bytes near module (null: the process's main module). True at once when the
    // block exists already.
    bool Create(std::size_t size, void* module = nullptr);

    void* Allocate(std::size_t size);
    std::size_t Remain() const { return m_size - m_allocated; }

    void* BeginAlloc();
    void CommitAlloc(void* end);

    // 6-byte jmp [rip+disp32] at src through a new 8-byte slot holding dst.
    bool WriteJumpViaSlot(uintptr_t src, uintptr_t dst);
    // 5-byte jmp rel32 at src to a new 14-byte absolute jump stub to dst.
    bool WriteJumpViaStub(uintptr_t src, uintptr_t dst);
    // 5-byte call rel32 at src straight to dst; false (and nothing written) when out of reach.
    bool WriteDirectCall(uintptr_t src, uintptr_t dst);

    void* Base() const { return m_base; }
    std::size_t Size() const { return m_size; }
    std::size_t Allocated() const { return m_allocated; }

private:
    void* m_base = nullptr;
    std::size_t m_size = 0;
    std::size_t m_allocated = 0;
    void* m_curAlloc = nullptr;
};

// Overwrites len bytes of code at site: made writable for the write, old protection put back. Up
// to 8 bytes within one cache line go in by one locked store, so that a thread running the code
// meanwhile sees either the old bytes or the new ones.
void WriteCodeBytes(uintptr_t site, const void* bytes, std::size_t len);

// How WriteCodeBytes put a write into memory, told to a test that asks: the bytes stored and
// whether they went in by one locked store or by a plain copy.
enum class CodeWrite { OneLockedStore, PlainCopy };
using CodeWriteObserver = void (*)(uintptr_t start, std::size_t span, CodeWrite how);
void SetCodeWriteObserverForTesting(CodeWriteObserver observer);

extern BranchTrampoline g_gameTrampoline;
extern BranchTrampoline g_codegenBuffer;
