#pragma once
// Several signatures searched for in one pass over a range: each one's first match in address
// order, exactly as a walk of that signature alone would find it.
//
// Every pattern contributes a window of two consecutive bytes, the rarest of its own in the range
// being searched: the byte pairs of a sample of the range are counted first, so that the choice
// fits the code at hand, whichever compiler built it. Patterns share 8 buckets (one bit each); per
// window byte, small tables give the buckets that the byte admits (its two nibbles, or on the
// AVX-512 VBMI path two overlapping 6-bit parts, which tell every byte value apart). A step looks
// up a run of window positions at once and ANDs the answers, in a step they let through with the
// byte after each window as well; a position whose result is not zero is checked against the
// pairs the windows really are, and then compared against the patterns of its buckets. A pattern leaves its bucket once found, and the pass ends when all are found or the
// range ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "address/BytePattern.h"

// How the filter runs: the machine's widest path is chosen once (CPUID, and for the AVX paths
// also the operating system's register state by XGETBV); tests and benchmarks may ask for a
// narrower one.
enum class ScanPath { Scalar, Ssse3, Avx2, Avx512Bw, Avx512Vbmi };

ScanPath BestScanPath();

// What CPUID (leaves 1 and 7) and XGETBV tell, and the path they give.
struct CpuFeatures {
    bool ssse3 = false, osxsave = false, avx = false, avx2 = false;
    bool avx512f = false, avx512bw = false, avx512vbmi = false;
    uint64_t xcr0 = 0;  // read only when osxsave
};
ScanPath ScanPathFor(const CpuFeatures& cpu);
// Every path this machine runs, narrowest first.
std::vector<ScanPath> SupportedScanPaths();
const char* ScanPathName(ScanPath path);

struct SetMatch {
    bool found = false;
    uintptr_t address = 0;
};

// What one pass did, for tests and benchmarks.
struct ScanStats {
    ScanPath path = ScanPath::Scalar;  // the path that ran
    std::size_t windowBytes = 0;       // bytes per filter window
    uint64_t sampledBytes = 0;         // bytes whose pairs were counted to choose the windows
    uint64_t positionsPassed = 0;      // window positions the filter's tables let through
};

class SignatureSet {
public:
    // Takes a copy of the pattern's bytes and mask; the result of Find has its slot at the
    // returned index.
    std::size_t Add(const BytePattern& pattern);
    std::size_t Size() const { return m_patterns.size(); }

    // For each pattern, the lowest start in [range.begin, range.last] where it matches, whose
    // compare stays below range.limit (the same rule as BytePattern::FindFirst). No read, vector
    // loads included, reaches range.limit or lies below range.begin.
    std::vector<SetMatch> Find(const ScanRange& range) const { return Find(range, BestScanPath()); }
    // The same on the given path; a path the machine lacks gives way to the widest narrower one
    // it has (stats->path tells which ran).
    std::vector<SetMatch> Find(const ScanRange& range, ScanPath path, ScanStats* stats = nullptr) const;

    // The working form of one pattern, as the search's helpers read it.
    struct Pattern {
        std::vector<uint8_t> bytes;  // wildcards hold 0
        std::vector<uint8_t> mask;   // 0xFF for a fixed byte, 0 for a wildcard
        bool anyFixed = false;
    };

private:
    std::vector<Pattern> m_patterns;
};

// The plain twin of the set, and the tests' oracle: every start from range.begin on, in order,
// compared byte by byte.
bool WalkFirstMatch(const BytePattern& pattern, const ScanRange& range, uintptr_t* match);
