// The trampoline's search for free space below a module, over address spaces laid out by hand:
// which addresses it queries, which blocks it asks for, what it gets and what it logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/IDebugLog.h"
#include "skse64_common/FreeSpace.h"

namespace {

constexpr uintptr_t kGranularity = 0x10000;
constexpr uintptr_t kPage = 0x1000;
constexpr unsigned kNoSpace = 0x1E7;  // what the system says of an address it can't give
constexpr unsigned kBadQuery = 0x57;

// An address space of regions that cover it without gaps, from 0 up to the end of the last one.
// Allocation works as the system's does: the address is rounded down to the allocation
// granularity, and the block is given only where all of it is free.
struct FakeSpace {
    std::vector<MemoryRegion> regions;
    // Wine describes a free region from the queried page up, Windows from its real start.
    bool fromQueriedPage = false;
    // Addresses taken by another thread between the query and the allocation.
    std::vector<uintptr_t> takenMeanwhile;
    std::vector<uintptr_t> queries;
    std::vector<uintptr_t> requests;
    std::vector<uintptr_t> released;

    const MemoryRegion* At(uintptr_t address) const {
        for (const MemoryRegion& r : regions)
            if (address >= r.base && address - r.base < r.size) return &r;
        return nullptr;
    }
    bool AllFree(uintptr_t base, std::size_t size) const {
        for (uintptr_t a = base; a < base + size; a += kPage) {
            const MemoryRegion* r = At(a);
            if (!r || !r->free) return false;
        }
        return true;
    }
};

FakeSpace Space(std::vector<MemoryRegion> regions, bool fromQueriedPage = false,
                std::vector<uintptr_t> takenMeanwhile = {}) {
    FakeSpace space;
    space.regions = std::move(regions);
    space.fromQueriedPage = fromQueriedPage;
    space.takenMeanwhile = std::move(takenMeanwhile);
    return space;
}

FakeSpace* gSpace = nullptr;

const TrampolineMemory kFakeMemory = {
    [](uintptr_t address, MemoryRegion& region) {
        gSpace->queries.push_back(address);
        const MemoryRegion* r = gSpace->At(address);
        if (!r) return false;
        region = *r;
        if (r->free && gSpace->fromQueriedPage) {
            region.base = address & ~(kPage - 1);
            region.size = r->base + r->size - region.base;
        }
        return true;
    },
    [](uintptr_t address, std::size_t size) -> uintptr_t {
        gSpace->requests.push_back(address);
        const auto& taken = gSpace->takenMeanwhile;
        if (std::find(taken.begin(), taken.end(), address) != taken.end()) return 0;
        const uintptr_t at = address & ~(kGranularity - 1);
        return gSpace->AllFree(at, size) ? at : 0;
    },
    [](uintptr_t block) { gSpace->released.push_back(block); },
    [] { return gSpace->queries.empty() || gSpace->At(gSpace->queries.back()) ? kNoSpace : kBadQuery; },
};

// A layout from the top down: each region ends where the one above it begins, the first at top;
// what is left down to address 0 is taken, unless nothing is to be mapped there.
std::vector<MemoryRegion> Below(uintptr_t top, std::vector<std::pair<uintptr_t, bool>> sizesAndFree,
                                bool restTaken = true) {
    std::vector<MemoryRegion> regions;
    for (const auto& [size, free] : sizesAndFree) {
        top -= size;
        regions.push_back({top, size, free});
    }
    if (restTaken && top) regions.push_back({0, top, false});
    return regions;
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(v));
    return text;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr uintptr_t kModule = 0x7FF600000000;
constexpr uintptr_t kLimit = kModule - 0x78000000;
constexpr uintptr_t kLowModule = 0x60000000;  // below 0x78000000: nothing below it is out of reach
const std::string kNoSpaceLine = "couldn't allocate trampoline, no free space before image";

std::string Failed(uintptr_t at, std::size_t size) {
    return "trampoline alloc " + Hex(at) + "x" + Hex(size) + " failed (000001E7)";
}
std::string Landed(uintptr_t at, std::size_t size, uintptr_t where) {
    char pointer[32];
    std::snprintf(pointer, sizeof(pointer), "%p", reinterpret_cast<void*>(where));
    return "trampoline alloc " + Hex(at) + "x" + Hex(size) + " landed at " + pointer + ", not where asked";
}

struct WalkCase {
    const char* name;
    uintptr_t module;
    std::size_t size;
    FakeSpace space;
    uintptr_t block;                      // 0: none
    std::vector<uintptr_t> requests;      // every address asked for, in order
    std::vector<std::string> log;
};

std::vector<WalkCase> Cases() {
    const uintptr_t M = kModule, L = kLimit;
    std::vector<WalkCase> cases;
    auto add = [&](WalkCase c) { cases.push_back(std::move(c)); };

    add({"free_right_below", M, kGranularity,
         Space(Below(M, {{0x200000, true}})),
         M - kGranularity, {M - kGranularity}, {}});
    // A free region that reaches over the lower limit: its top block lies just within reach ...
    add({"straddling_limit_top_in_reach", M, kGranularity,
         Space(Below(M, {{M - L - 0x10000, false}, {0x100000, true}})),
         L, {L}, {}});
    // ... or, one page lower, just out of reach: refused, not asked for.
    add({"straddling_limit_top_out_of_reach", M, kGranularity,
         Space(Below(M, {{M - L - 0xF000, false}, {0x100000, true}})),
         0, {}, {kNoSpaceLine}});
    // A free region wholly below the limit is never looked at.
    add({"free_only_beyond_limit", M, kGranularity,
         Space(Below(M, {{M - L + 0x20000, false}, {0x100000, true}})),
         0, {}, {kNoSpaceLine}});
    // Below 0x78000000 the limit is 0: the lowest 64 KiB boundary that can be had serves.
    add({"low_module_takes_the_lowest_block", kLowModule, kGranularity,
         Space(Below(kLowModule, {{kLowModule - 0x20000, false}, {0x10000, true}})),
         0x10000, {0x10000}, {}});
    // Too small a free region is passed over.
    add({"small_region_passed_over", M, kGranularity,
         Space(Below(M, {{0x8000, true}, {0x8000, false}, {0x40000, true}})),
         M - 0x20000, {M - 0x20000}, {}});
    // Candidates from the top of a free region. Taken meanwhile: the next 64 KiB boundary below.
    add({"aligned_top_taken", M, kGranularity,
         Space(Below(M, {{0x100000, true}}), false, {M - 0x10000, M - 0x20000}),
         M - 0x30000, {M - 0x10000, M - 0x20000, M - 0x30000},
         {Failed(M - 0x10000, 0x10000), Failed(M - 0x20000, 0x10000)}});
    // Not on a 64 KiB boundary: the system puts the block lower; it is given back, and the
    // boundary right below the candidate is asked for next, not one 64 KiB step lower.
    add({"unaligned_top", M, kGranularity,
         Space(Below(M, {{0x3000, false}, {0x100000, true}})),
         M - 0x20000, {M - 0x13000, M - 0x20000}, {Landed(M - 0x13000, 0x10000, M - 0x20000)}});
    add({"unaligned_top_taken_meanwhile", M, kGranularity,
         Space(Below(M, {{0x3000, false}, {0x100000, true}}), false, {M - 0x13000}),
         M - 0x20000, {M - 0x13000, M - 0x20000}, {Failed(M - 0x13000, 0x10000)}});
    add({"small_block_unaligned_top", M, 0x3000,
         Space(Below(M, {{0x100000, true}})),
         M - 0x10000, {M - 0x3000, M - 0x10000}, {Landed(M - 0x3000, 0x3000, M - 0x10000)}});
    // Wine's page-by-page regions: the same candidates, each asked for once.
    add({"unaligned_top_page_by_page", M, kGranularity,
         Space(Below(M, {{0x3000, false}, {0x100000, true}}), true),
         M - 0x20000, {M - 0x13000, M - 0x20000}, {Landed(M - 0x13000, 0x10000, M - 0x20000)}});
    add({"small_block_page_by_page", M, 0x3000,
         Space(Below(M, {{0x100000, true}}), true),
         M - 0x10000, {M - 0x3000, M - 0x10000}, {Landed(M - 0x3000, 0x3000, M - 0x10000)}});
    // A region whose every boundary is taken gives way to the next free region below it.
    add({"every_boundary_taken", M, kGranularity,
         Space(Below(M, {{0x20000, true}, {0x10000, false}, {0x20000, true}}), false,
          {M - 0x10000, M - 0x20000}),
         M - 0x40000, {M - 0x10000, M - 0x20000, M - 0x40000},
         {Failed(M - 0x10000, 0x10000), Failed(M - 0x20000, 0x10000)}});
    // Nothing mapped to query below the module at all.
    add({"query_fails", M, kGranularity, Space(Below(M, {{0x20000, false}}, false)), 0, {}, {"VirtualQuery failed: 00000057"}});
    return cases;
}

class TrampolineWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvane_walk_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/walk.log";
    }
    void TearDown() override {
        IDebugLog::Close();
        gSpace = nullptr;
        std::remove(log_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, log_;
};

TEST_F(TrampolineWalkTest, BlockIsTheHighestThatCanBeHadWithinReach) {
    for (WalkCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        IDebugLog::Open(log_.c_str());
        gSpace = &c.space;
        const uintptr_t block = FindBlockBelow(c.module, c.size, kFakeMemory);
        IDebugLog::Close();

        EXPECT_EQ(Hex(block), Hex(c.block));
        std::vector<std::string> requests;
        for (uintptr_t r : c.space.requests) requests.push_back(Hex(r));
        std::vector<std::string> expected;
        for (uintptr_t r : c.requests) expected.push_back(Hex(r));
        EXPECT_EQ(requests, expected);
        EXPECT_EQ(ReadLines(log_), c.log);
        if (block) {
            EXPECT_GE(block, LowerLimitBelow(c.module));
            EXPECT_LE(block + c.size, c.module);
        }
        // The walk never looks below the limit, where nothing it finds could serve.
        ASSERT_FALSE(c.space.queries.empty());
        EXPECT_GE(*std::min_element(c.space.queries.begin(), c.space.queries.end()), LowerLimitBelow(c.module));
        // Every block that landed elsewhere was given back.
        EXPECT_EQ(c.space.released.size(), static_cast<size_t>(std::count_if(
                                               c.log.begin(), c.log.end(), [](const std::string& line) {
                                                   return line.find("landed at") != std::string::npos;
                                               })));
    }
}

}  // namespace
