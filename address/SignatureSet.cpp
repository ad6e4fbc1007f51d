#include "address/SignatureSet.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kWindow = 3;   // bytes per filter window
constexpr int kBuckets = 8;          // one bit of a candidate byte each
constexpr std::size_t kStep = 64;    // window positions per step
// A step reads its 64 positions and the two bytes behind the last one.
constexpr std::size_t kStepReach = kStep + kWindow - 1;

// How often each byte value occurs in x86-64 code, in parts of 65536 (at least 1).
constexpr uint16_t kByteFrequency[256] = {
    9575, 1092, 480,  574,  487,  822,  321,  257,  697,  182,  137,  111,  125,  483,  87,   2106,
    474,  184,  63,   74,   99,   440,  52,   52,   180,  43,   36,   37,   47,   71,   30,   678,
    449,  37,   41,   30,   2107, 143,  29,   30,   339,  91,   35,   37,   50,   59,   155,  35,
    346,  350,  29,   43,   43,   55,   31,   29,   278,  158,  33,   47,   66,   66,   30,   31,
    407,  762,  67,   170,  1054, 286,  100,  62,   4505, 317,  42,   73,   1418, 140,  51,   39,
    259,  125,  36,   211,  313,  130,  178,  142,  150,  65,   38,   252,  178,  148,  218,  159,
    141,  28,   32,   75,   61,   89,   764,  25,   97,   38,   27,   32,   108,  28,   72,   72,
    104,  33,   62,   50,   398,  308,  48,   39,   91,   38,   29,   43,   107,  33,   56,   45,
    309,  164,  46,   997,  847,  632,  50,   46,   130,  2836, 26,   1273, 136,  1412, 40,   32,
    1203, 37,   26,   40,   168,  36,   30,   27,   63,   28,   24,   23,   58,   26,   26,   25,
    71,   26,   23,   26,   50,   44,   59,   22,   82,   28,   29,   28,   46,   25,   24,   33,
    73,   29,   24,   27,   51,   26,   159,  129,  188,  274,  200,  43,   79,   34,   47,   42,
    592,  222,  182,  495,  331,  71,   163,  334,  104,  188,  65,   105,  119,  47,   66,   48,
    140,  87,   186,  77,   39,   61,   95,   59,   142,  190,  108,  78,   31,   33,   33,   33,
    140,  69,   78,   38,   48,   36,   36,   36,   799,  438,  99,   206,  245,   70,  40,   64,
    124,  155,  181,  179,  42,   40,   315,  81,   189,  137,  142,  84,   104,  139,  281,  2857,
};

// Byte pairs far more frequent than their bytes alone suggest (prefix + opcode, opcode + ModRM,
// ModRM + SIB of stack accesses, padding), in parts of 65536 of all pairs.
struct CommonPair {
    uint8_t first, second;
    uint16_t frequency;
};
constexpr CommonPair kCommonPairs[] = {
    {0x00, 0x00, 4802}, {0x48, 0x89, 1533}, {0xFF, 0xFF, 1184}, {0x90, 0x90, 863}, {0x48, 0x8B, 781},
    {0x48, 0x8D, 722},  {0x01, 0x00, 670},  {0x0F, 0x1F, 637},  {0x48, 0x83, 599}, {0x4C, 0x8D, 573},
    {0x44, 0x24, 534},  {0x03, 0x00, 425},  {0x8D, 0x0D, 365},  {0x4C, 0x89, 355}, {0x24, 0x20, 316},
    {0x84, 0x24, 315},  {0x02, 0x00, 313},  {0x8D, 0x05, 311},  {0x4C, 0x24, 303}, {0x89, 0x44, 287},
    {0x0F, 0x84, 254},  {0x66, 0x0F, 246},  {0x83, 0xC4, 240},  {0x54, 0x24, 227}, {0xFE, 0xFF, 223},
    {0x1F, 0x84, 211},  {0x85, 0xC0, 211},  {0x8D, 0x15, 192},  {0xFF, 0x15, 184}, {0x24, 0x28, 183},
    {0xF6, 0x05, 182},  {0x83, 0xEC, 180},  {0x0F, 0x85, 162},  {0x53, 0x48, 158}, {0x5B, 0x5E, 157},
    {0x89, 0xD9, 155},  {0x89, 0x54, 154},  {0xC3, 0x66, 150},  {0xC3, 0x0F, 149}, {0x49, 0x89, 147},
    {0x1F, 0x44, 145},  {0x0F, 0xB6, 133},  {0x24, 0x30, 130},  {0x94, 0x24, 129}, {0x2E, 0x0F, 121},
    {0x66, 0x2E, 120},  {0x56, 0x53, 117},  {0xC7, 0x44, 115},  {0x5E, 0x5F, 115}, {0x0F, 0x11, 113},
    {0x31, 0xC0, 112},  {0x24, 0x50, 111},  {0x24, 0x38, 107},  {0x8C, 0x24, 106}, {0x0F, 0xB7, 106},
};

double ByteShare(uint8_t byte) { return kByteFrequency[byte] / 65536.0; }

double PairShare(uint8_t first, uint8_t second) {
    for (const CommonPair& pair : kCommonPairs) {
        if (pair.first == first && pair.second == second) return pair.frequency / 65536.0;
    }
    return ByteShare(first) * ByteShare(second);
}

// Estimated share of code positions where the window at pos matches (a wildcard matches all).
double WindowShare(const SignatureSet::Pattern& p, std::size_t pos) {
    double share = 1.0;
    for (std::size_t k = 0; k < kWindow && pos + k < p.bytes.size(); ++k) {
        if (!p.mask[pos + k]) continue;
        const uint8_t byte = p.bytes[pos + k];
        if (k && p.mask[pos + k - 1]) {
            const uint8_t before = p.bytes[pos + k - 1];
            share *= PairShare(before, byte) / ByteShare(before);
        } else {
            share *= ByteShare(byte);
        }
    }
    return share;
}

// The nibbles a bucket admits at one window byte, as 16-bit sets.
struct NibbleSets {
    uint16_t low = 0;
    uint16_t high = 0;
};

void AdmitWindow(NibbleSets (&sets)[kWindow], const SignatureSet::Pattern& p) {
    for (std::size_t k = 0; k < kWindow; ++k) {
        const std::size_t at = p.window + k;
        if (at < p.bytes.size() && p.mask[at]) {
            sets[k].low |= static_cast<uint16_t>(1u << (p.bytes[at] & 15));
            sets[k].high |= static_cast<uint16_t>(1u << (p.bytes[at] >> 4));
        } else {
            sets[k].low = sets[k].high = 0xFFFF;
        }
    }
}

// Estimated share of code positions that a bucket with these sets passes on to the compare.
double BucketShare(const NibbleSets (&sets)[kWindow]) {
    double share = 1.0;
    for (const NibbleSets& s : sets) {
        if (s.low == 0xFFFF && s.high == 0xFFFF) continue;
        double admitted = 0;
        for (int high = 0; high < 16; ++high) {
            if (!(s.high >> high & 1)) continue;
            for (int low = 0; low < 16; ++low) {
                if (s.low >> low & 1) admitted += ByteShare(static_cast<uint8_t>(high << 4 | low));
            }
        }
        share *= admitted;
    }
    return share;
}

// The filter as the loops read it. lo/hi repeat their 16 entries so that one 32-byte load serves
// both halves of an AVX2 register; byte[] is the scalar path's product of the two.
struct Tables {
    uint8_t lo[kWindow][32];
    uint8_t hi[kWindow][32];
    uint8_t byte[kWindow][256];
};

// --- the filter loops ----------------------------------------------------------------------------
// Each takes steps of 64 window positions from p while p < stop, and returns the first step with
// a candidate (its 64 bucket bytes in out), or the first step at or past stop. A step at p reads
// p .. p + 65. Every window byte gets its own (unaligned) load: loads are cheap, and moving the
// lookups of one load into line would cost shuffles, which are what the loop is short of.

// The hardware's own prefetch falls behind a loop that does this much per byte: ask for the code
// a few steps ahead. A prefetch never faults, wherever it points.
constexpr std::size_t kPrefetchAhead = 2048;

inline void Prefetch(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
}

const uint8_t* NextCandidatesScalar(const uint8_t* p, const uint8_t* stop, const Tables& t, uint8_t* out) {
    for (; p < stop; p += kStep) {
        uint8_t any = 0;
        for (std::size_t j = 0; j < kStep; ++j) {
            const uint8_t m = t.byte[0][p[j]] & t.byte[1][p[j + 1]] & t.byte[2][p[j + 2]];
            out[j] = m;
            any |= m;
        }
        if (any) break;
    }
    return p;
}

__attribute__((target("ssse3"))) inline __m128i Lookup128(__m128i v, __m128i lo, __m128i hi, __m128i nibble) {
    return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(v, nibble)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
}

__attribute__((target("ssse3"))) const uint8_t* NextCandidatesSsse3(const uint8_t* p, const uint8_t* stop,
                                                                      const Tables& t, uint8_t* out) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[0]));
    const __m128i lo1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[1]));
    const __m128i lo2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[2]));
    const __m128i hi0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[0]));
    const __m128i hi1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[1]));
    const __m128i hi2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[2]));
    for (; p < stop; p += kStep) {
        Prefetch(p);
        __m128i m[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const uint8_t* at = p + 16 * q;
            m[q] = _mm_and_si128(
                _mm_and_si128(Lookup128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lo0, hi0, nibble),
                              Lookup128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), lo1, hi1, nibble)),
                Lookup128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2)), lo2, hi2, nibble));
        }
        const __m128i any = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) {
            for (int q = 0; q < 4; ++q) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q), m[q]);
            break;
        }
    }
    return p;
}

__attribute__((target("avx2"))) inline __m256i Lookup256(__m256i v, __m256i lo, __m256i hi, __m256i nibble) {
    return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble)),
                            _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Nothing of 32 bytes lives on the stack here: MinGW GCC does not align such stack slots.
__attribute__((target("avx2"))) const uint8_t* NextCandidatesAvx2(const uint8_t* p, const uint8_t* stop,
                                                                    const Tables& t, uint8_t* out) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo0 = Load256(t.lo[0]), lo1 = Load256(t.lo[1]), lo2 = Load256(t.lo[2]);
    const __m256i hi0 = Load256(t.hi[0]), hi1 = Load256(t.hi[1]), hi2 = Load256(t.hi[2]);
    for (; p < stop; p += kStep) {
        Prefetch(p);
        const __m256i a = _mm256_and_si256(
            _mm256_and_si256(Lookup256(Load256(p), lo0, hi0, nibble), Lookup256(Load256(p + 1), lo1, hi1, nibble)),
            Lookup256(Load256(p + 2), lo2, hi2, nibble));
        const __m256i b = _mm256_and_si256(
            _mm256_and_si256(Lookup256(Load256(p + 32), lo0, hi0, nibble),
                             Lookup256(Load256(p + 33), lo1, hi1, nibble)),
            Lookup256(Load256(p + 34), lo2, hi2, nibble));
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
            break;
        }
    }
    return p;
}

using NextCandidates = const uint8_t* (*)(const uint8_t*, const uint8_t*, const Tables&, uint8_t*);

uint64_t Load64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

bool MatchesAt(const SignatureSet::Pattern& p, const uint8_t* at) {
    const std::size_t length = p.bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        if ((Load64(at + i) & Load64(&p.mask[i])) != Load64(&p.bytes[i])) return false;
    }
    for (; i < length; ++i) {
        if ((at[i] & p.mask[i]) != p.bytes[i]) return false;
    }
    return true;
}

// One pass of the set over a range: the patterns still looked for, their buckets, the filter.
class Pass {
public:
    Pass(const std::vector<SignatureSet::Pattern>& patterns, const ScanRange& range)
        : m_patterns(patterns),
          m_range(range),
          m_results(patterns.size()),
          m_searching(patterns.size()),
          m_lastStart(patterns.size()) {}

    std::vector<SetMatch> Run(ScanPath path);

private:
    void Found(std::size_t index, uintptr_t start);
    void AssignBuckets();
    void BuildTables();
    // Compares the patterns of the buckets in candidates at window position w.
    void Check(uintptr_t w, uint8_t candidates);
    // Compares every start of a pattern from the one whose window lies at w onwards, plainly.
    void CheckRest(std::size_t index, uintptr_t w);

    const std::vector<SignatureSet::Pattern>& m_patterns;
    const ScanRange m_range;
    std::vector<SetMatch> m_results;
    std::vector<char> m_searching;       // per pattern: still looked for
    std::vector<uintptr_t> m_lastStart;  // per pattern: the highest start it may match at
    std::vector<std::size_t> m_bucket[kBuckets];
    std::size_t m_open = 0;  // patterns still looked for
    bool m_tablesStale = false;
    Tables m_tables;
};

void Pass::Found(std::size_t index, uintptr_t start) {
    m_results[index].found = true;
    m_results[index].address = start;
    m_searching[index] = false;
    --m_open;
    for (auto& bucket : m_bucket) {
        for (std::size_t i = 0; i < bucket.size(); ++i) {
            if (bucket[i] == index) {
                bucket[i] = bucket.back();
                bucket.pop_back();
                m_tablesStale = true;
                return;
            }
        }
    }
}

// The pattern whose window is commonest goes first, so that the commonest keep a bucket of their
// own; each later one joins the bucket that its nibbles widen least.
void Pass::AssignBuckets() {
    std::vector<std::size_t> order;
    std::vector<double> share(m_patterns.size());
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        if (!m_searching[i]) continue;
        order.push_back(i);
        share[i] = WindowShare(m_patterns[i], m_patterns[i].window);
    }
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = i; j && share[order[j - 1]] < share[order[j]]; --j) std::swap(order[j - 1], order[j]);
    }
    NibbleSets sets[kBuckets][kWindow] = {};
    double bucketShare[kBuckets] = {};
    for (std::size_t index : order) {
        int best = 0;
        double bestGrowth = 2.0;
        double bestShare = 0;
        for (int b = 0; b < kBuckets; ++b) {
            NibbleSets joined[kWindow];
            std::memcpy(joined, sets[b], sizeof(joined));
            AdmitWindow(joined, m_patterns[index]);
            const double joinedShare = BucketShare(joined);
            const double growth = joinedShare - (m_bucket[b].empty() ? 0.0 : bucketShare[b]);
            if (growth < bestGrowth) {
                best = b;
                bestGrowth = growth;
                bestShare = joinedShare;
            }
        }
        AdmitWindow(sets[best], m_patterns[index]);
        bucketShare[best] = bestShare;
        m_bucket[best].push_back(index);
    }
}

// Every entry is written, none cleared first: no call into the run-time between two steps.
void Pass::BuildTables() {
    NibbleSets sets[kBuckets][kWindow] = {};
    for (int b = 0; b < kBuckets; ++b) {
        for (std::size_t index : m_bucket[b]) AdmitWindow(sets[b], m_patterns[index]);
    }
    for (std::size_t k = 0; k < kWindow; ++k) {
        for (int n = 0; n < 16; ++n) {
            uint8_t lo = 0, hi = 0;
            for (int b = 0; b < kBuckets; ++b) {
                if (sets[b][k].low >> n & 1) lo |= static_cast<uint8_t>(1u << b);
                if (sets[b][k].high >> n & 1) hi |= static_cast<uint8_t>(1u << b);
            }
            m_tables.lo[k][n] = m_tables.lo[k][n + 16] = lo;
            m_tables.hi[k][n] = m_tables.hi[k][n + 16] = hi;
        }
        for (int v = 0; v < 256; ++v) {
            m_tables.byte[k][v] = static_cast<uint8_t>(m_tables.lo[k][v & 15] & m_tables.hi[k][v >> 4]);
        }
    }
    m_tablesStale = false;
}

void Pass::Check(uintptr_t w, uint8_t candidates) {
    for (int b = 0; candidates; ++b, candidates >>= 1) {
        if (!(candidates & 1)) continue;
        // A find moves the bucket's last pattern into its place: walking from the back, that one
        // has been compared already.
        for (std::size_t i = m_bucket[b].size(); i-- > 0;) {
            const std::size_t index = m_bucket[b][i];
            const std::size_t window = m_patterns[index].window;
            if (w < m_range.begin + window) continue;
            const uintptr_t start = w - window;
            if (start > m_lastStart[index]) continue;
            if (MatchesAt(m_patterns[index], reinterpret_cast<const uint8_t*>(start))) Found(index, start);
        }
    }
}

void Pass::CheckRest(std::size_t index, uintptr_t w) {
    const std::size_t window = m_patterns[index].window;
    uintptr_t start = w - m_range.begin >= window ? w - window : m_range.begin;
    for (; start <= m_lastStart[index]; ++start) {
        if (MatchesAt(m_patterns[index], reinterpret_cast<const uint8_t*>(start))) {
            Found(index, start);
            return;
        }
    }
}

std::vector<SetMatch> Pass::Run(ScanPath path) {
    uintptr_t windowEnd = 0;  // one past the last window position that can matter
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        const SignatureSet::Pattern& p = m_patterns[i];
        const std::size_t length = p.bytes.size();
        if (m_range.limit < length) continue;
        const uintptr_t last = std::min(m_range.last, m_range.limit - length);
        if (last < m_range.begin) continue;
        if (!p.anyFixed) {  // every start matches: the first one is the answer
            m_results[i].found = true;
            m_results[i].address = m_range.begin;
            continue;
        }
        m_searching[i] = true;
        m_lastStart[i] = last;
        windowEnd = std::max(windowEnd, last + p.window + 1);
        ++m_open;
    }
    if (!m_open) return m_results;

    AssignBuckets();
    BuildTables();

    NextCandidates next = NextCandidatesScalar;
    if (path == ScanPath::Ssse3) next = NextCandidatesSsse3;
    if (path == ScanPath::Avx2) next = NextCandidatesAvx2;

    // Steps run while all of their reads stay below the limit; the positions after the last step
    // are compared plainly.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m_range.begin);
    const uint8_t* stop = p;
    if (m_range.limit - m_range.begin >= kStepReach) {
        const uintptr_t lastStep = m_range.limit - kStepReach;  // the highest step start
        stop = reinterpret_cast<const uint8_t*>(std::min(windowEnd, lastStep + 1));
    }
    uint8_t candidates[kStep];
    while (m_open && p < stop) {
        p = next(p, stop, m_tables, candidates);
        if (p >= stop) break;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        for (std::size_t j = 0; j < kStep && m_open; ++j) {
            if (candidates[j]) Check(at + j, candidates[j]);
        }
        if (m_tablesStale) BuildTables();
        p += kStep;
    }
    for (std::size_t i = 0; i < m_patterns.size() && m_open; ++i) {
        if (m_searching[i]) CheckRest(i, reinterpret_cast<uintptr_t>(p));
    }
    return m_results;
}

}  // namespace

ScanPath BestScanPath() {
    static const ScanPath best = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return ScanPath::Scalar;
        const bool ssse3 = ecx & bit_SSSE3;
        const bool osYmm = (ecx & bit_OSXSAVE) && (ecx & bit_AVX);
        if (osYmm) {
            unsigned xcr0Low = 0, xcr0High = 0;
            __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
            (void)xcr0High;
            // The operating system saves both the XMM and the YMM state.
            if ((xcr0Low & 6) == 6 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2)) {
                return ScanPath::Avx2;
            }
        }
        return ssse3 ? ScanPath::Ssse3 : ScanPath::Scalar;
    }();
    return best;
}

std::vector<ScanPath> SupportedScanPaths() {
    std::vector<ScanPath> paths = {ScanPath::Scalar};
    if (BestScanPath() != ScanPath::Scalar) paths.push_back(ScanPath::Ssse3);
    if (BestScanPath() == ScanPath::Avx2) paths.push_back(ScanPath::Avx2);
    return paths;
}

const char* ScanPathName(ScanPath path) {
    switch (path) {
        case ScanPath::Avx2: return "AVX2";
        case ScanPath::Ssse3: return "SSSE3";
        case ScanPath::Scalar: break;
    }
    return "scalar";
}

std::size_t SignatureSet::Add(const BytePattern& pattern) {
    Pattern p;
    p.bytes = pattern.Bytes();
    p.mask.resize(p.bytes.size());
    for (std::size_t i = 0; i < p.bytes.size(); ++i) {
        p.mask[i] = pattern.Mask()[i] == 'x' ? 0xFF : 0x00;
        p.bytes[i] &= p.mask[i];
        p.anyFixed = p.anyFixed || p.mask[i];
    }
    // The window may run past a short pattern's end; those bytes admit every value.
    double best = 2.0;
    const std::size_t positions = p.bytes.size() > kWindow ? p.bytes.size() - kWindow + 1 : 1;
    for (std::size_t pos = 0; pos < positions; ++pos) {
        const double share = WindowShare(p, pos);
        if (share < best) {
            best = share;
            p.window = pos;
        }
    }
    m_patterns.push_back(std::move(p));
    return m_patterns.size() - 1;
}

std::vector<SetMatch> SignatureSet::Find(const ScanRange& range, ScanPath path) const {
    return Pass(m_patterns, range).Run(path);
}

bool WalkFirstMatch(const BytePattern& pattern, const ScanRange& range, uintptr_t* match) {
    const std::size_t length = pattern.Length();
    if (range.limit < length) return false;
    const uintptr_t last = std::min(range.last, range.limit - length);
    const uint8_t* bytes = pattern.Bytes().data();
    const char* mask = pattern.Mask().data();
    for (uintptr_t start = range.begin; start <= last && start >= range.begin; ++start) {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(start);
        std::size_t i = 0;
        while (i < length && (mask[i] != 'x' || at[i] == bytes[i])) ++i;
        if (i == length) {
            *match = start;
            return true;
        }
    }
    return false;
}
