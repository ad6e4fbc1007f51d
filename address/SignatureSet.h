#pragma once
// Several signatures searched for in one pass over a range: each one's first match in address
// order, exactly as a walk of that signature alone would find it.
//
// Every pattern contributes a window of three consecutive bytes, the rarest of its own by a table
// of byte and byte-pair frequencies in x86-64 code. Patterns share 8 buckets (one bit each); per
// window byte, two 16-entry tables give the buckets that its low and its high nibble admit. A
// step takes 64 window positions, looks up both nibbles of the three bytes at each one and ANDs
// the answers; only a position whose result is not zero is compared, against the patterns of its
// buckets. A pattern leaves its bucket once found, and the pass ends when all are found or the
// range ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "address/BytePattern.h"

// How the filter runs: the machine's widest path is chosen once (CPUID, and for AVX2 also the
// operating system's YMM state by XGETBV); tests and benchmarks may ask for a narrower one.
enum class ScanPath { Scalar, Ssse3, Avx2 };

ScanPath BestScanPath();
// Every path this machine runs, narrowest first.
std::vector<ScanPath> SupportedScanPaths();
const char* ScanPathName(ScanPath path);

struct SetMatch {
    bool found = false;
    uintptr_t address = 0;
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
    // The same on the given path, which the machine must support.
    std::vector<SetMatch> Find(const ScanRange& range, ScanPath path) const;

    // The working form of one pattern, as the search's helpers read it.
    struct Pattern {
        std::vector<uint8_t> bytes;  // wildcards hold 0
        std::vector<uint8_t> mask;   // 0xFF for a fixed byte, 0 for a wildcard
        std::size_t window = 0;      // first byte of the filter's window
        bool anyFixed = false;
    };

private:
    std::vector<Pattern> m_patterns;
};

// The plain twin of the set, and the tests' oracle: every start from range.begin on, in order,
// compared byte by byte.
bool WalkFirstMatch(const BytePattern& pattern, const ScanRange& range, uintptr_t* match);
