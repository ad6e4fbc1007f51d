#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/IDebugLog.h"
#include "skse64_common/BranchTrampoline.h"

namespace {

constexpr std::size_t kBlockSize = 0x10000;

// Address space laid out for one test: a reserved 2 MiB "module" with 2 MiB of free space right
// below it. Its first page is committed execute-read and holds the patch sites.
struct FakeModule {
    uintptr_t base = 0;
    uint8_t* code = nullptr;

    FakeModule() {
        void* probe = VirtualAlloc(nullptr, 4 << 20, MEM_RESERVE, PAGE_NOACCESS);
        if (!probe) return;
        VirtualFree(probe, 0, MEM_RELEASE);
        const uintptr_t want = reinterpret_cast<uintptr_t>(probe) + (2 << 20);
        if (VirtualAlloc(reinterpret_cast<void*>(want), 2 << 20, MEM_RESERVE, PAGE_NOACCESS) !=
            reinterpret_cast<void*>(want))
            return;
        code = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(want), 0x1000, MEM_COMMIT, PAGE_READWRITE));
        std::memset(code, 0xCC, 0x1000);
        DWORD old;
        VirtualProtect(code, 0x1000, PAGE_EXECUTE_READ, &old);
        base = want;
    }
    void* handle() const { return reinterpret_cast<void*>(base); }
};

std::vector<uint8_t> Bytes(const void* at, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(p, p + n);
}

int32_t Rel32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

uint64_t U64(const void* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

DWORD Protection(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(at, &info, sizeof(info));
    return info.Protect;
}

std::string TempLog(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    return std::string(temp) + "talvane_trampoline_" + name + ".log";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BranchTrampolineTest, BlockEndsRightBelowAFreeRegionTop) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);

    BranchTrampoline t;
    ASSERT_TRUE(t.Create(kBlockSize, module.handle()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Base()) + kBlockSize, module.base);
    EXPECT_EQ(t.Size(), kBlockSize);
    EXPECT_EQ(t.Allocated(), 0u);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(t.Base(), &info, sizeof(info)));
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    EXPECT_GE(info.RegionSize, kBlockSize);

    // A second Create keeps the block, whatever it is asked for.
    void* first = t.Base();
    EXPECT_TRUE(t.Create(2 * kBlockSize, nullptr));
    EXPECT_EQ(t.Base(), first);
    EXPECT_EQ(t.Size(), kBlockSize);
}

// A process of its own, so that nothing else has taken the space below the test program yet.
TEST(BranchTrampolineDeathTest, BlockEndsAtTheMainModuleBase) {
    EXPECT_EXIT(
        {
            const uintptr_t exeBase = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
            MEMORY_BASIC_INFORMATION info{};
            VirtualQuery(reinterpret_cast<void*>(exeBase - kBlockSize), &info, sizeof(info));
            if (info.State != MEM_FREE || info.RegionSize < kBlockSize) std::exit(2);  // nothing to prove here
            BranchTrampoline t;
            const bool ok =
                t.Create(kBlockSize, nullptr) && reinterpret_cast<uintptr_t>(t.Base()) + kBlockSize == exeBase;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BranchTrampolineTest, ModuleBelowTheReachLimitSearchesDownToAddressZero) {
    const std::string log = TempLog("low");
    IDebugLog::Open(log.c_str());
    BranchTrampoline t;
    // Nothing below 64 KiB can hold a block: the walk ends where the address space does.
    EXPECT_FALSE(t.Create(kBlockSize, reinterpret_cast<void*>(0x10000)));
    IDebugLog::Close();
    EXPECT_EQ(t.Base(), nullptr);
    EXPECT_NE(ReadFile(log).find("VirtualQuery failed: "), std::string::npos) << ReadFile(log);
    DeleteFileA(log.c_str());
}

// Windows reserves at its 64 KiB granularity, so a block whose top is not so aligned can't be had
// where it is asked for. The walk then takes the next lower 64 KiB boundary of the same free
// region, and asks for no candidate twice while it walks down page by page.
TEST(BranchTrampolineTest, CandidateThatCantBeHadGivesWayToTheNextLowerBoundary) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    const std::string log = TempLog("unaligned");
    IDebugLog::Open(log.c_str());
    BranchTrampoline t;
    const bool created = t.Create(0x3000, module.handle());
    IDebugLog::Close();

    std::istringstream lines(ReadFile(log));
    DeleteFileA(log.c_str());
    std::vector<std::string> candidates;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("trampoline alloc ", 0) == 0) candidates.push_back(line.substr(17, 16));
    }
    char top[17];
    std::snprintf(top, sizeof(top), "%016llX", static_cast<unsigned long long>(module.base - 0x3000));
    ASSERT_EQ(candidates, std::vector<std::string>{top}) << "only the region's top fails, and only once";
    ASSERT_TRUE(created);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Base()), module.base - 0x10000);
    EXPECT_EQ(t.Size(), 0x3000u);
}

TEST(BranchTrampolineTest, JumpsGoThroughSlotsAndStubsPackedInCallOrder) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    BranchTrampoline t;
    ASSERT_TRUE(t.Create(kBlockSize, module.handle()));
    const auto block = reinterpret_cast<uintptr_t>(t.Base());
    const uintptr_t site = module.base;
    const uint64_t targets[] = {0x1111222233334444, 0x5555666677778888, 0x99990000AAAABBBB, 0x7FFE12345678CDEF};

    ASSERT_TRUE(t.WriteJumpViaSlot(site + 0x00, targets[0]));
    ASSERT_TRUE(t.WriteJumpViaSlot(site + 0x10, targets[1]));
    ASSERT_TRUE(t.WriteJumpViaSlot(site + 0x20, targets[2]));
    ASSERT_TRUE(t.WriteJumpViaStub(site + 0x30, targets[3]));
    EXPECT_EQ(t.Allocated(), 8u + 8 + 8 + 14);

    for (int i = 0; i < 3; ++i) {
        const auto* at = module.code + 0x10 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(at[0], 0xFF);
        EXPECT_EQ(at[1], 0x25);
        const uintptr_t slot = site + 0x10 * i + 6 + Rel32(at + 2);
        EXPECT_EQ(slot, block + 8 * i);
        EXPECT_EQ(U64(reinterpret_cast<void*>(slot)), targets[i]);
        EXPECT_EQ(at[6], 0xCC) << "the jump is six bytes, no more";
    }
    const auto* at = module.code + 0x30;
    EXPECT_EQ(at[0], 0xE9);
    EXPECT_EQ(site + 0x30 + 5 + Rel32(at + 1), block + 24);
    EXPECT_EQ(at[5], 0xCC);
    const std::vector<uint8_t> stubHead = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(reinterpret_cast<void*>(block + 24), 6), stubHead);
    EXPECT_EQ(U64(reinterpret_cast<void*>(block + 30)), targets[3]);

    // The game's code page gets its protection back after every write.
    EXPECT_EQ(Protection(module.code), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST(BranchTrampolineTest, DirectCallIsWrittenOnlyWithinReach) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    BranchTrampoline t;
    const uintptr_t site = module.base + 0x100;
    const uintptr_t next = site + 5;
    struct Case {
        uint64_t target;
        bool written;
    } cases[] = {
        {next + 0x1234, true},
        {next - 0x1234, true},
        {next + INT32_MAX, true},
        {next - static_cast<uint64_t>(INT32_MAX) - 1, true},
        {next + static_cast<uint64_t>(INT32_MAX) + 1, false},
        {next - static_cast<uint64_t>(INT32_MAX) - 2, false},
        {0x7FFF00000000ull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.target);
        const std::vector<uint8_t> before = Bytes(module.code + 0x100, 8);
        EXPECT_EQ(t.WriteDirectCall(site, c.target), c.written);
        if (c.written) {
            EXPECT_EQ(module.code[0x100], 0xE8);
            EXPECT_EQ(next + Rel32(module.code + 0x101), c.target);
            EXPECT_EQ(module.code[0x105], 0xCC);
        } else {
            EXPECT_EQ(Bytes(module.code + 0x100, 8), before);
        }
    }
    EXPECT_EQ(Protection(module.code), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST(BranchTrampolineTest, BlockAllocationsAndPiecesShareOneBumpPointer) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    BranchTrampoline t;
    ASSERT_TRUE(t.Create(kBlockSize, module.handle()));
    auto* base = static_cast<uint8_t*>(t.Base());

    EXPECT_EQ(t.Allocate(3), base);
    void* open = t.BeginAlloc();
    EXPECT_EQ(open, base + 3);
    t.CommitAlloc(open);  // nothing emitted, nothing used
    EXPECT_EQ(t.Allocated(), 3u);
    EXPECT_EQ(t.BeginAlloc(), base + 3);  // and the next one may open
    t.CommitAlloc(base + 3 + 10);
    EXPECT_EQ(t.Allocated(), 13u);
    EXPECT_EQ(t.Allocate(8), base + 13);

    EXPECT_EQ(t.Allocate(t.Remain() + 1), nullptr);
    EXPECT_EQ(t.Allocated(), 21u);
    EXPECT_EQ(t.Allocate(t.Remain()), base + 21);
    EXPECT_EQ(t.Remain(), 0u);
    EXPECT_EQ(t.Allocate(1), nullptr);
    void* last = t.BeginAlloc();
    t.CommitAlloc(last);  // a zero-length commit fits even a full block
    EXPECT_EQ(t.Remain(), 0u);
}

// Broken invariants end the process with the report line; each case runs in a child process
// that logs to a file of its own.
struct InvariantCase {
    const char* name;
    void (*act)(BranchTrampoline& t, uintptr_t site);
    const char* condition;
};

const InvariantCase kInvariantCases[] = {
    {"slot_out_of_reach",
     [](BranchTrampoline& t, uintptr_t) {
         t.WriteJumpViaSlot(reinterpret_cast<uintptr_t>(t.Base()) + 0x100000000ull, 0x1234);
     },
     "result"},
    {"slot_full",
     [](BranchTrampoline& t, uintptr_t site) {
         t.Allocate(t.Remain() - 7);
         t.WriteJumpViaSlot(site, 0x1234);
     },
     "result"},
    {"stub_full",
     [](BranchTrampoline& t, uintptr_t site) {
         t.Allocate(t.Remain() - 13);
         t.WriteJumpViaStub(site, 0x1234);
     },
     "result"},
    {"stub_out_of_reach",
     [](BranchTrampoline& t, uintptr_t) {
         t.WriteJumpViaStub(reinterpret_cast<uintptr_t>(t.Base()) - 0x90000000ull, 0x1234);
     },
     "(trampolineDispl >= _I32_MIN) && (trampolineDispl <= _I32_MAX)"},
    {"second_begin",
     [](BranchTrampoline& t, uintptr_t) {
         t.BeginAlloc();
         t.BeginAlloc();
     },
     "!m_curAlloc"},
    {"commit_without_begin", [](BranchTrampoline& t, uintptr_t) { t.CommitAlloc(t.Base()); }, "m_curAlloc"},
    {"commit_too_long",
     [](BranchTrampoline& t, uintptr_t) {
         auto* start = static_cast<uint8_t*>(t.BeginAlloc());
         t.CommitAlloc(start + t.Remain() + 1);
     },
     "len <= Remain()"},
    {"commit_before_start",
     [](BranchTrampoline& t, uintptr_t) {
         auto* start = static_cast<uint8_t*>(t.BeginAlloc());
         t.CommitAlloc(start - 1);
     },
     "len <= Remain()"},
    {"begin_without_block", [](BranchTrampoline&, uintptr_t) { BranchTrampoline().BeginAlloc(); }, "m_base"},
    {"slot_without_block", [](BranchTrampoline&, uintptr_t site) { BranchTrampoline().WriteJumpViaSlot(site, 0x1234); },
     "m_base"},
};

class BranchTrampolineInvariantDeathTest : public testing::TestWithParam<InvariantCase> {};

TEST_P(BranchTrampolineInvariantDeathTest, EndsTheProcessWithItsReport) {
    const InvariantCase& c = GetParam();
    const std::string log = TempLog(c.name);
    DeleteFileA(log.c_str());
    EXPECT_EXIT(
        {
            IDebugLog::Open(log.c_str());
            FakeModule module;
            BranchTrampoline t;
            if (!module.base || !t.Create(kBlockSize, module.handle())) std::exit(2);
            c.act(t, module.base);
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");

    const std::string text = ReadFile(log);
    DeleteFileA(log.c_str());
    const std::string prefix = "Assertion failed in skse64_common/BranchTrampoline.cpp (";
    const std::size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t close = text.find("): ", at);
    ASSERT_NE(close, std::string::npos) << text;
    EXPECT_GT(std::atoi(text.c_str() + at + prefix.size()), 0) << "the line of the failed test";
    const std::size_t end = text.find_first_of("\r\n", close);
    EXPECT_EQ(text.substr(close + 3, end - close - 3), c.condition);
}

INSTANTIATE_TEST_SUITE_P(Cases, BranchTrampolineInvariantDeathTest, testing::ValuesIn(kInvariantCases),
                         [](const testing::TestParamInfo<InvariantCase>& info) {
                             return std::string(info.param.name);
                         });

// How each write into code went in, as WriteCodeBytes reports it.
struct ReportedWrite {
    uintptr_t start;
    std::size_t span;
    CodeWrite how;
    bool operator==(const ReportedWrite& o) const { return start == o.start && span == o.span && how == o.how; }
};
std::vector<ReportedWrite> g_writes;
void RecordWrite(uintptr_t start, std::size_t span, CodeWrite how) { g_writes.push_back({start, span, how}); }

std::ostream& operator<<(std::ostream& out, const ReportedWrite& w) {
    return out << (w.how == CodeWrite::OneLockedStore ? "locked" : "copied") << " +0x" << std::hex << w.start
               << " x" << std::dec << w.span;
}

// Up to 8 bytes that lie within one 64-byte cache line go in by one locked 8-byte store, which
// a thread running the code sees whole or not at all; it covers the bytes and, where it must, the
// ones before them. Anything longer, or across a line, is copied. This is what the concurrency
// test below can only catch by chance.
TEST(BranchTrampolineTest, WritesWithinOneCacheLineGoInByOneLockedStore) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    BranchTrampoline t;
    ASSERT_TRUE(t.Create(kBlockSize, module.handle()));
    const uintptr_t line = module.base + 0x100;  // 64-byte aligned: the page is
    const uintptr_t target = module.base + 0xF00;
    const auto locked = CodeWrite::OneLockedStore;
    const auto copied = CodeWrite::PlainCopy;
    struct Case {
        const char* what;
        std::size_t offset;  // from the start of a line
        std::size_t len;     // 0: the branch writer below
        int writer;          // 0: WriteCodeBytes, 1: slot jump, 2: stub jump, 3: direct call
        CodeWrite how;
        std::size_t start;   // of the store or copy, from the line
        std::size_t span;
    } cases[] = {
        {"one byte", 0x00, 1, 0, locked, 0x00, 8},
        {"eight bytes at the line's start", 0x00, 8, 0, locked, 0x00, 8},
        {"five bytes inside", 0x13, 5, 0, locked, 0x13, 8},
        {"six bytes inside", 0x21, 6, 0, locked, 0x21, 8},
        {"seven bytes inside", 0x08, 7, 0, locked, 0x08, 8},
        {"six bytes ending the line", 0x3A, 6, 0, locked, 0x38, 8},
        {"four bytes ending the line", 0x3C, 4, 0, locked, 0x38, 8},
        {"the line's last byte", 0x3F, 1, 0, locked, 0x38, 8},
        {"nine bytes", 0x00, 9, 0, copied, 0x00, 9},
        {"fourteen bytes", 0x10, 14, 0, copied, 0x10, 14},
        {"five bytes across a line", 0x3C, 5, 0, copied, 0x3C, 5},
        {"two bytes across a line", 0x3F, 2, 0, copied, 0x3F, 2},
        {"slot jump", 0x11, 0, 1, locked, 0x11, 8},
        {"stub jump", 0x05, 0, 2, locked, 0x05, 8},
        {"direct call", 0x3B, 0, 3, locked, 0x38, 8},
        {"slot jump across a line", 0x3D, 0, 1, copied, 0x3D, 6},
        {"direct call across a line", 0x3E, 0, 3, copied, 0x3E, 5},
    };
    SetCodeWriteObserverForTesting(RecordWrite);
    std::size_t lineOffset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uintptr_t base = line + lineOffset;  // a fresh pair of lines for each case
        lineOffset += 0x80;
        ASSERT_LT(base + 0x80, target);
        const uintptr_t site = base + c.offset;
        std::vector<uint8_t> around = Bytes(reinterpret_cast<void*>(base), 0x80);
        std::vector<uint8_t> bytes(c.len);
        for (std::size_t i = 0; i < c.len; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
        g_writes.clear();
        switch (c.writer) {
            case 0: WriteCodeBytes(site, bytes.data(), bytes.size()); break;
            case 1: ASSERT_TRUE(t.WriteJumpViaSlot(site, target)); break;
            case 2: ASSERT_TRUE(t.WriteJumpViaStub(site, target)); break;
            case 3: ASSERT_TRUE(t.WriteDirectCall(site, target)); break;
        }
        const std::vector<ReportedWrite> expected = {{base + c.start, c.span, c.how}};
        EXPECT_EQ(g_writes, expected);
        const std::size_t written = c.writer == 0 ? c.len : c.writer == 1 ? 6 : 5;
        if (c.writer == 0) {
            EXPECT_EQ(Bytes(reinterpret_cast<void*>(site), c.len), bytes);
        } else {
            EXPECT_EQ(*reinterpret_cast<const uint8_t*>(site), c.writer == 1 ? 0xFF : c.writer == 2 ? 0xE9 : 0xE8);
        }
        // Nothing else of the two lines changed, the bytes the store covers included.
        const std::vector<uint8_t> now = Bytes(reinterpret_cast<void*>(base), 0x80);
        std::copy(now.begin() + c.offset, now.begin() + c.offset + written, around.begin() + c.offset);
        EXPECT_EQ(now, around);
    }
    SetCodeWriteObserverForTesting(nullptr);
    EXPECT_EQ(Protection(module.code), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// A game thread may run a function while its patch goes in. Another thread calls the site in a
// tight loop while each branch writer patches it: every call must return either the unpatched
// result (1) or the patched one (2), and none may run into a jump whose slot or stub is not
// filled yet, or into half an old and half a new instruction.
enum class Writer { kSlot, kStub, kDirectCall };

struct Caller {
    std::atomic<uintptr_t> site{0};
    std::atomic<uintptr_t> patchedSeenAt{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> wrong{0};
    std::atomic<bool> stop{false};

    void Run() {
        while (!stop.load(std::memory_order_relaxed)) {
            const uintptr_t s = site.load(std::memory_order_acquire);
            if (!s) continue;
            const int r = reinterpret_cast<int (*)()>(s)();
            if (r == 2) patchedSeenAt.store(s, std::memory_order_release);
            else if (r != 1) wrong.fetch_add(1, std::memory_order_relaxed);
            calls.fetch_add(1, std::memory_order_release);
        }
    }
};

// A fault in the calling thread would end the test program without a word: say what happened.
std::atomic<DWORD> g_callerThread{0};
LONG CALLBACK ReportCallerFault(EXCEPTION_POINTERS* e) {
    if (GetCurrentThreadId() != g_callerThread) return EXCEPTION_CONTINUE_SEARCH;
    std::fflush(stdout);
    std::fprintf(stderr, "the calling thread faulted (exception %08lX at %p) while a patch went in\n",
                 static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), e->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

void WaitFor(const std::function<bool()>& done) {
    for (int spin = 0; !done() && spin < 5000; ++spin) Sleep(1);
}

TEST(BranchTrampolineTest, CodeRunningOnAnotherThreadSeesTheOldOrTheNewBranch) {
    FakeModule module;
    ASSERT_NE(module.base, 0u);
    BranchTrampoline t;
    ASSERT_TRUE(t.Create(kBlockSize, module.handle()));

    // The unpatched site answers 1, the target 2. Each write replaces bytes of one instruction
    // only: a thread that has run an instruction and is about to fetch the next one would
    // otherwise meet the middle of the new one, whatever the writer does. So the jumps (five and
    // six bytes) go over mov rax, 1 (seven), and the call (five) over mov eax, 1, returning to
    // the ret behind it.
    const uint8_t jumpSite[] = {0x48, 0xC7, 0xC0, 0x01, 0x00, 0x00, 0x00, 0xC3};
    const uint8_t callSite[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
    const uint8_t target[] = {0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3};
    constexpr std::size_t kTarget = 0xF00;
    constexpr int kRounds = 64;
    WriteCodeBytes(module.base + kTarget, target, sizeof(target));

    Caller caller;
    std::thread thread([&] {
        g_callerThread = GetCurrentThreadId();
        caller.Run();
    });
    void* handler = AddVectoredExceptionHandler(1, ReportCallerFault);
    // Stopped and joined however the test ends.
    struct Join {
        Caller& caller;
        std::thread& thread;
        void* handler;
        ~Join() {
            caller.stop = true;
            thread.join();
            RemoveVectoredExceptionHandler(handler);
        }
    } join{caller, thread, handler};

    const Writer writers[] = {Writer::kSlot, Writer::kStub, Writer::kDirectCall};
    int overlapped = 0;  // rounds in which the caller ran during the write
    std::size_t next = 0;
    for (Writer w : writers) {
        for (int round = 0; round < kRounds; ++round, next += 0x10) {
            SCOPED_TRACE(testing::Message() << "writer " << static_cast<int>(w) << " round " << round);
            const uintptr_t site = module.base + next;
            ASSERT_LT(next, kTarget);
            if (w == Writer::kDirectCall) WriteCodeBytes(site, callSite, sizeof(callSite));
            else WriteCodeBytes(site, jumpSite, sizeof(jumpSite));
            caller.site.store(site, std::memory_order_release);
            const uint64_t start = caller.calls.load(std::memory_order_acquire);
            WaitFor([&] { return caller.calls.load(std::memory_order_acquire) > start + 100; });

            const uint64_t before = caller.calls.load(std::memory_order_acquire);
            bool ok = false;
            switch (w) {
                case Writer::kSlot: ok = t.WriteJumpViaSlot(site, module.base + kTarget); break;
                case Writer::kStub: ok = t.WriteJumpViaStub(site, module.base + kTarget); break;
                case Writer::kDirectCall: ok = t.WriteDirectCall(site, module.base + kTarget); break;
            }
            const uint64_t after = caller.calls.load(std::memory_order_acquire);
            ASSERT_TRUE(ok);
            if (after > before) ++overlapped;

            WaitFor([&] { return caller.patchedSeenAt.load(std::memory_order_acquire) == site; });
            ASSERT_EQ(caller.patchedSeenAt.load(), site) << "the patched site never answered 2";
        }
    }
    EXPECT_EQ(caller.wrong.load(), 0u) << "calls that answered neither 1 nor 2";
    // Without a caller running during the writes the test would prove nothing.
    EXPECT_GT(overlapped, 0) << "the caller never ran while a patch went in";
    std::printf("%d of %d writes ran while the site was being called\n", overlapped, 3 * kRounds);
}

}  // namespace
