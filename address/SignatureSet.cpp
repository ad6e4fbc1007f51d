#include "address/SignatureSet.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBuckets = 8;         // one bit of a candidate byte each
constexpr std::size_t kStep = 64;   // window positions per step
constexpr std::size_t kWindow = 2;  // bytes per window, on every path
// Bytes a position is looked up by: its window's, then, only in a step that they let through, the
// byte after the window as well (a wildcard or the end of the pattern admits every value). A step
// that the window passes leaves the loop for the compares, which costs far more than the lookup:
// most positions whose window matches are turned away here.
constexpr std::size_t kLooked = 3;
constexpr std::size_t kChoices = 3;  // windows per pattern that the bucket assignment weighs

// How a window byte is looked up. Nibbles: two 16-entry tables (the low and the high nibble); a
// bucket of several patterns then also admits every mix of their nibbles. Six bits: two 64-entry
// tables, of bits 0-5 and of bits 2-7, which together name every byte; only the AVX-512 VBMI path
// has a 64-entry lookup in one instruction. Every step looks up the two window bytes of each of
// its positions; a third byte in every step would cost the VBMI path half as much work again per
// block, and the vector units are what a pass over code that sits in the caches waits for, so the
// byte after the window is looked up only in the steps the windows let through. What the tables
// let through is then checked against the pairs the patterns' windows really are.
enum class Filter { Nibbles, SixBits };

Filter FilterOf(ScanPath path) { return path == ScanPath::Avx512Vbmi ? Filter::SixBits : Filter::Nibbles; }
// The AVX-512 paths read aligned blocks: a 64-byte load that crosses a cache line costs more than
// the shuffle that builds the bytes one and two further on from two aligned loads.
bool ReadsAligned(ScanPath path) { return path == ScanPath::Avx512Bw || path == ScanPath::Avx512Vbmi; }

// --- what the image looks like -------------------------------------------------------------------
// How often each byte pair occurs in a sample of the range: 512 blocks of 128 bytes spread evenly
// over it (the whole range when it is smaller). Which pairs are rare depends on the compiler that
// built the code (MSVC's idioms are not GCC's), so the windows are chosen from the code being
// searched. Half as many blocks let through about twice the positions on code of both compilers.
constexpr std::size_t kSampleBlocks = 512;
constexpr std::size_t kSampleBlock = 128;
constexpr std::size_t kSampledTogether = 4;  // blocks counted side by side
constexpr std::size_t kSampleAhead = 8;      // blocks asked for before they are counted
constexpr std::size_t kCounters = 65536;

inline uint32_t CounterOf(uint32_t b0, uint32_t b1) { return b0 << 8 | b1; }

class WindowCounts {
public:
    explicit WindowCounts(const ScanRange& range) : m_counts(kCounters, 0) {
        // The starts of the range, and no further than a read may go.
        const uintptr_t end = range.last < range.limit ? range.last + 1 : range.limit;
        const std::size_t size = end > range.begin ? end - range.begin : 0;
        const auto* base = reinterpret_cast<const uint8_t*>(range.begin);
        if (size <= kSampleBlocks * kSampleBlock) {
            Count(base, size);
        } else {
            const std::size_t spacing = (size - kSampleBlock) / (kSampleBlocks - 1);
            // The blocks lie far apart, each in pages of its own: the memory is asked for them a few
            // groups ahead (a prefetch never faults, wherever it points).
            for (std::size_t k = 0; k < kSampleBlocks; k += kSampledTogether) {
                for (std::size_t ahead = k + kSampleAhead; ahead < k + kSampleAhead + kSampledTogether; ++ahead) {
                    for (std::size_t line = 0; line < kSampleBlock; line += 64)
                        _mm_prefetch(reinterpret_cast<const char*>(base + ahead * spacing + line), _MM_HINT_T0);
                }
                CountBlocks(base + k * spacing, spacing);
            }
        }
        // Each byte value's count: the pairs it begins (all but the last byte of each block), a row
        // of the counts that the compiler adds several at a time.
        uint64_t bytes = 0;
        uint32_t begun[256];
        for (int v = 0; v < 256; ++v) {
            const uint16_t* row = m_counts.data() + (v << 8);
            uint32_t sum = 0;
            for (int next = 0; next < 256; ++next) sum += row[next];
            begun[v] = sum;
            bytes += sum;
        }
        for (int v = 0; v < 256; ++v) m_share[v] = (begun[v] + 1.0) / (bytes + 256.0);
    }

    uint64_t SampledBytes() const { return m_sampled; }

    // The count of a window of fixed bytes. A window with wildcards (-1) is only ever chosen for a
    // pattern that has none without: it counts as if each byte it fixes were met at one position
    // in 256, four times over, since code is far from uniform.
    double Count(const int (&bytes)[kWindow]) const {
        int open = 0;
        for (std::size_t k = 0; k < kWindow; ++k) open += bytes[k] < 0;
        if (open) {
            double count = 4.0 * (m_windows + 1);
            for (int k = open; k < static_cast<int>(kWindow); ++k) count /= 256.0;
            return count;
        }
        // Most windows of a signature are seen nowhere in the sample: among those, the one whose
        // bytes are rarest on their own comes first.
        return m_counts[CounterOf(bytes[0], bytes[1])] + m_share[bytes[0]] * m_share[bytes[1]] * m_windows;
    }

private:
    // The sample has fewer than 65536 pairs: 16-bit counts never overflow, and adding one to a
    // count is a single instruction.
    static_assert(kSampleBlocks * (kSampleBlock - 1) < 65536, "a pair count could overflow");
    static_assert(kSampleBlocks % kSampledTogether == 0, "the blocks come in groups");

    // kSampledTogether blocks, spacing bytes apart, a position of each in turn: a run of one byte
    // value (padding, say) adds to one count over and over, and each such add waits for the one
    // before it; the other blocks' adds fill that wait.
    void CountBlocks(const uint8_t* first, std::size_t spacing) {
        const uint8_t* p[kSampledTogether];
        for (std::size_t k = 0; k < kSampledTogether; ++k) p[k] = first + k * spacing;
        for (std::size_t i = 0; i + 1 < kSampleBlock; ++i) {
            for (std::size_t k = 0; k < kSampledTogether; ++k) ++m_counts[CounterOf(p[k][i], p[k][i + 1])];
        }
        m_sampled += kSampledTogether * kSampleBlock;
        m_windows += kSampledTogether * (kSampleBlock - 1);
    }

    void Count(const uint8_t* p, std::size_t size) {
        m_sampled += size;
        if (size < kWindow) return;
        const std::size_t windows = size - kWindow + 1;
        m_windows += windows;
        for (std::size_t i = 0; i < windows; ++i) ++m_counts[CounterOf(p[i], p[i + 1])];
    }

    std::vector<uint16_t> m_counts;
    double m_share[256] = {};  // each byte value's share of the sample, counted once more so none is nil
    uint64_t m_sampled = 0;
    uint64_t m_windows = 0;
};

// The window byte k of a pattern whose window starts at pos: its value, or -1 for a wildcard or
// a byte past the pattern's end (which admits every value).
int WindowByte(const SignatureSet::Pattern& p, std::size_t pos, std::size_t k) {
    const std::size_t at = pos + k;
    return at < p.bytes.size() && p.mask[at] ? p.bytes[at] : -1;
}

double WindowCount(const WindowCounts& counts, const SignatureSet::Pattern& p, std::size_t pos) {
    const int bytes[kWindow] = {WindowByte(p, pos, 0), WindowByte(p, pos, 1)};
    return counts.Count(bytes);
}

// The values one bucket admits at one window byte, as the filter sees them: the sets of low and
// high parts (nibbles, or the 6-bit parts) of its patterns' bytes.
struct Admitted {
    bool all = false;
    uint64_t low = 0;
    uint64_t high = 0;
};

void Admit(Admitted& a, Filter filter, int byte) {
    if (byte < 0) {
        a.all = true;
    } else if (filter == Filter::Nibbles) {
        a.low |= 1ull << (byte & 15);
        a.high |= 1ull << (byte >> 4);
    } else {
        a.low |= 1ull << (byte & 63);
        a.high |= 1ull << (byte >> 2);
    }
}

struct ByteSet {
    int size = 0;
    uint8_t values[256];
};

// Every byte value the filter lets through for these sets (not asked for an `all` set).
void Members(const Admitted& a, Filter filter, ByteSet* set) {
    set->size = 0;
    for (uint64_t lows = a.low; lows; lows &= lows - 1) {
        const int low = __builtin_ctzll(lows);
        if (filter == Filter::Nibbles) {
            for (uint64_t highs = a.high; highs; highs &= highs - 1) {
                set->values[set->size++] = static_cast<uint8_t>(__builtin_ctzll(highs) << 4 | low);
            }
        } else {
            for (int top = 0; top < 4; ++top) {
                const int byte = top << 6 | low;
                if (a.high >> (byte >> 2) & 1) set->values[set->size++] = static_cast<uint8_t>(byte);
            }
        }
    }
}

// Expected count in the sample of the positions that a bucket passes: its windows' counts added
// up, with the mixes of its patterns' bytes that the filter lets through as well.
double BucketCount(const WindowCounts& counts, Filter filter, const Admitted (&sets)[kWindow]) {
    ByteSet members[kWindow];
    double combinations = 1;
    bool open = false;
    for (std::size_t k = 0; k < kWindow; ++k) {
        open = open || sets[k].all;
        if (!sets[k].all) Members(sets[k], filter, &members[k]);
        combinations *= sets[k].all ? 256 : members[k].size;
    }
    if (open || combinations > 4096) {
        // Too many to add up: as if every byte it admits were as common as any.
        const int bytes[kWindow] = {-1, -1};
        return counts.Count(bytes) * combinations / 65536.0;
    }
    double sum = 0;
    int bytes[kWindow] = {0, 0};
    for (int i = 0; i < members[0].size; ++i) {
        bytes[0] = members[0].values[i];
        for (int j = 0; j < members[1].size; ++j) {
            bytes[1] = members[1].values[j];
            sum += counts.Count(bytes);
        }
    }
    return sum;
}

// The filter as the loops read it, for each byte looked up. Nibble paths: lo/hi repeat their 16
// entries so that one 32-byte load serves both halves of an AVX2 register; byte[] is the scalar
// path's product of the two. The VBMI path: low6/high6, by bits 0-5 and bits 2-7 of the byte.
struct Tables {
    alignas(64) uint8_t low6[kLooked][64];
    alignas(64) uint8_t high6[kLooked][64];
    uint8_t lo[kLooked][32];
    uint8_t hi[kLooked][32];
    uint8_t byte[kLooked][256];
};

// --- the filter loops ----------------------------------------------------------------------------
// Each takes steps of 64 window positions from p while p < stop, and returns the first step with
// a candidate (its 64 bucket bytes in out, and in *passed one bit for each position whose byte is
// not zero), or the first step at or past stop. A step at p reads p .. p + 65 (the AVX-512 paths:
// p .. p + 127, from a 64-byte aligned p). The narrower paths give every window byte its own
// (unaligned) load: loads are cheap there, and moving the lookups of one load into line would cost
// shuffles, which are what the loop is short of.

// The hardware's own prefetch falls behind a loop that does this much per byte: ask for the code
// far enough ahead to cover the memory's latency (at 50-70 GB/s, 16 KiB is a quarter of a
// microsecond ahead). A prefetch never faults, wherever it points.
constexpr std::size_t kPrefetchAhead = 16384;

inline void Prefetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0); }

const uint8_t* NextCandidatesScalar(const uint8_t* p, const uint8_t* stop, const Tables& t, uint8_t* out,
                                    uint64_t* passed) {
    for (; p < stop; p += kStep) {
        uint64_t any = 0;
        for (std::size_t j = 0; j < kStep; ++j) {
            const uint8_t m = t.byte[0][p[j]] & t.byte[1][p[j + 1]] & t.byte[2][p[j + 2]];
            out[j] = m;
            any |= static_cast<uint64_t>(m != 0) << j;
        }
        if (any) {
            *passed = any;
            break;
        }
    }
    return p;
}

__attribute__((target("ssse3"))) inline __m128i Lookup128(__m128i v, __m128i lo, __m128i hi, __m128i nibble) {
    return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(v, nibble)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
}

__attribute__((target("ssse3"))) inline __m128i Load128(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("ssse3"))) const uint8_t* NextCandidatesSsse3(const uint8_t* p, const uint8_t* stop,
                                                                    const Tables& t, uint8_t* out, uint64_t* passed) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo0 = Load128(t.lo[0]), lo1 = Load128(t.lo[1]), lo2 = Load128(t.lo[2]);
    const __m128i hi0 = Load128(t.hi[0]), hi1 = Load128(t.hi[1]), hi2 = Load128(t.hi[2]);
    for (; p < stop; p += kStep) {
        Prefetch(p);
        __m128i m[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const uint8_t* at = p + 16 * q;
            m[q] =
                _mm_and_si128(Lookup128(Load128(at), lo0, hi0, nibble), Lookup128(Load128(at + 1), lo1, hi1, nibble));
        }
        const __m128i any = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) {
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                m[q] = _mm_and_si128(m[q], Lookup128(Load128(p + 16 * q + 2), lo2, hi2, nibble));
            }
            const __m128i still = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(still, _mm_setzero_si128())) == 0xFFFF) continue;
            uint64_t bits = 0;
            for (int q = 0; q < 4; ++q) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q), m[q]);
                const unsigned zero =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(m[q], _mm_setzero_si128())));
                bits |= static_cast<uint64_t>(~zero & 0xFFFF) << (16 * q);
            }
            *passed = bits;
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

// Nothing of 32 bytes or more lives in an array on the stack here: MinGW GCC does not align such
// stack slots.
__attribute__((target("avx2"))) const uint8_t* NextCandidatesAvx2(const uint8_t* p, const uint8_t* stop,
                                                                  const Tables& t, uint8_t* out, uint64_t* passed) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo0 = Load256(t.lo[0]), lo1 = Load256(t.lo[1]), lo2 = Load256(t.lo[2]);
    const __m256i hi0 = Load256(t.hi[0]), hi1 = Load256(t.hi[1]), hi2 = Load256(t.hi[2]);
    for (; p < stop; p += kStep) {
        Prefetch(p);
        __m256i a =
            _mm256_and_si256(Lookup256(Load256(p), lo0, hi0, nibble), Lookup256(Load256(p + 1), lo1, hi1, nibble));
        __m256i b = _mm256_and_si256(Lookup256(Load256(p + 32), lo0, hi0, nibble),
                                     Lookup256(Load256(p + 33), lo1, hi1, nibble));
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any)) {
            a = _mm256_and_si256(a, Lookup256(Load256(p + 2), lo2, hi2, nibble));
            b = _mm256_and_si256(b, Lookup256(Load256(p + 34), lo2, hi2, nibble));
            const __m256i still = _mm256_or_si256(a, b);
            if (_mm256_testz_si256(still, still)) continue;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
            const __m256i zero = _mm256_setzero_si256();
            const auto zeroA = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
            const auto zeroB = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
            *passed = ~(static_cast<uint64_t>(zeroB) << 32 | zeroA);
            break;
        }
    }
    return p;
}

#define TALVANE_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define TALVANE_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The masked forms with every lane set are the plain instructions; GCC's headers give the plain
// forms an undefined source that its own warnings then report.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask64 kAll64 = ~0ull;

TALVANE_AVX512BW inline __m512i Broadcast16(const uint8_t* table) {
    return _mm512_maskz_broadcast_i32x4(kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// A block's role in the window: the lookups of both window bytes on the block's own bytes. The
// second byte's answer for position j belongs to position j - 1: the loop moves the answers on by
// one byte (from the block after) instead of the block itself, which would need its nibbles and
// their lookups a second time.
struct NibbleAnswers {
    __m512i first;   // the buckets each byte admits as a window's first byte
    __m512i second;  // and as its second byte
};

TALVANE_AVX512BW inline NibbleAnswers LookUpBlock(__m512i block, __m512i lo0, __m512i hi0, __m512i lo1, __m512i hi1) {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i low = _mm512_and_si512(block, nibble);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(block, 4), nibble);
    return {_mm512_and_si512(_mm512_shuffle_epi8(lo0, low), _mm512_shuffle_epi8(hi0, high)),
            _mm512_and_si512(_mm512_shuffle_epi8(lo1, low), _mm512_shuffle_epi8(hi1, high))};
}

TALVANE_AVX512BW const uint8_t* NextCandidatesAvx512Bw(const uint8_t* p, const uint8_t* stop, const Tables& t,
                                                       uint8_t* out, uint64_t* passed) {
    if (p >= stop) return p;
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i lo0 = Broadcast16(t.lo[0]), lo1 = Broadcast16(t.lo[1]), lo2 = Broadcast16(t.lo[2]);
    const __m512i hi0 = Broadcast16(t.hi[0]), hi1 = Broadcast16(t.hi[1]), hi2 = Broadcast16(t.hi[2]);
    __m512i at0 = _mm512_load_si512(p);
    NibbleAnswers now = LookUpBlock(at0, lo0, hi0, lo1, hi1);
    for (; p < stop; p += kStep) {
        Prefetch(p);
        const __m512i next = _mm512_load_si512(p + 64);
        const NibbleAnswers after = LookUpBlock(next, lo0, hi0, lo1, hi1);
        // Each 16-byte lane moved on by one byte, its last byte taken from the lane after it.
        const __m512i secondOn =
            _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(kAll16, after.second, now.second, 4), now.second, 1);
        if (_mm512_test_epi8_mask(now.first, secondOn)) {
            const __m512i at2 = _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(kAll16, next, at0, 4), at0, 2);
            const __m512i lookupLo2 = _mm512_shuffle_epi8(lo2, _mm512_and_si512(at2, nibble));
            const __m512i lookupHi2 = _mm512_shuffle_epi8(hi2, _mm512_and_si512(_mm512_srli_epi16(at2, 4), nibble));
            const __m512i third = _mm512_and_si512(lookupLo2, lookupHi2);
            const __m512i candidates = _mm512_ternarylogic_epi64(now.first, secondOn, third, 0x80);
            const __mmask64 bits = _mm512_test_epi8_mask(candidates, candidates);
            if (bits) {
                _mm512_storeu_si512(out, candidates);
                *passed = bits;
                break;
            }
        }
        at0 = next;
        now = after;
    }
    return p;
}

// Byte indices 1..64 and 2..65 into a register pair of 64 bytes each: the block moved on by one
// and by two.
alignas(64) constexpr uint8_t kOnwards[2][64] = {
    {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
     23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
     45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64},
    {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
     24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
     46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65},
};

// A window byte's two 6-bit parts: vpermb reads bits 0-5 of each index byte, and a 16-bit shift by
// two brings bits 2-7 of every byte there (what it pulls in from the next byte lands in bits 6-7,
// which vpermb ignores).
TALVANE_AVX512VBMI inline __m512i Permute(__m512i index, __m512i table) {
    return _mm512_maskz_permutexvar_epi8(kAll64, index, table);
}

TALVANE_AVX512VBMI inline __m512i Part2to7(__m512i v) { return _mm512_srli_epi16(v, 2); }

TALVANE_AVX512VBMI inline __m512i Load512(const uint8_t* at) { return _mm512_loadu_si512(at); }

TALVANE_AVX512VBMI const uint8_t* NextCandidatesAvx512Vbmi(const uint8_t* p, const uint8_t* stop, const Tables& t,
                                                           uint8_t* out, uint64_t* passed) {
    const __m512i low0 = Load512(t.low6[0]), low1 = Load512(t.low6[1]);
    const __m512i high0 = Load512(t.high6[0]), high1 = Load512(t.high6[1]);
    const __m512i onwards1 = Load512(kOnwards[0]);
    for (; p < stop; p += kStep) {
        Prefetch(p);
        const __m512i at0 = _mm512_load_si512(p);
        const __m512i next = _mm512_load_si512(p + 64);
        const __m512i at1 = _mm512_permutex2var_epi8(at0, onwards1, next);
        // Four lookups: three ANDed in one instruction, the test ANDs the fourth.
        const __m512i three = _mm512_ternarylogic_epi64(Permute(at0, low0), Permute(Part2to7(at0), high0),
                                                        Permute(at1, low1), 0x80);  // a & b & c
        const __m512i fourth = Permute(Part2to7(at1), high1);
        // (No value is shared between the test and the branch: a compiler would AND once for both,
        // an instruction more on every step.)
        if (_mm512_test_epi8_mask(three, fourth)) {
            const __m512i at2 = _mm512_permutex2var_epi8(at0, Load512(kOnwards[1]), next);
            const __m512i third =
                _mm512_and_si512(Permute(at2, Load512(t.low6[2])), Permute(Part2to7(at2), Load512(t.high6[2])));
            const __m512i after = _mm512_ternarylogic_epi64(three, fourth, third, 0x80);
            const __mmask64 bits = _mm512_test_epi8_mask(after, after);
            if (!bits) continue;
            _mm512_storeu_si512(out, after);
            *passed = bits;
            break;
        }
    }
    return p;
}

using NextCandidates = const uint8_t* (*)(const uint8_t*, const uint8_t*, const Tables&, uint8_t*, uint64_t*);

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

bool Supports(ScanPath path) {
    for (ScanPath supported : SupportedScanPaths()) {
        if (supported == path) return true;
    }
    return false;
}

// A window of a pattern: its count in the sample and its first byte.
struct Choice {
    double count = 0;
    std::size_t pos = 0;
};
struct Choices {
    std::size_t size = 0;
    Choice window[kChoices];  // the rarest first
};

// One pass of the set over a range: the patterns still looked for, their windows and buckets,
// the filter.
class Pass {
public:
    Pass(const std::vector<SignatureSet::Pattern>& patterns, const ScanRange& range, ScanPath path)
        : m_patterns(patterns),
          m_range(range),
          m_path(path),
          m_filter(FilterOf(path)),
          m_results(patterns.size()),
          m_searching(patterns.size()),
          m_lastStart(patterns.size()),
          m_window(patterns.size()),
          m_choices(patterns.size()) {}

    std::vector<SetMatch> Run(ScanStats* stats);

private:
    void Found(std::size_t index, uintptr_t start);
    void ChooseWindows(const WindowCounts& counts, std::vector<double>* windowCounts);
    void AssignBuckets(const WindowCounts& counts, const std::vector<double>& windowCounts);
    void BuildTables();
    void NoteWindowBytes();
    // Compares the patterns of the buckets in candidates at window position w.
    void Check(uintptr_t w, uint8_t candidates);
    // Compares every start whose window lies below first, plainly (the aligned paths' first steps
    // begin there).
    void CheckHead(uintptr_t first);
    // Compares every start of a pattern from the one whose window lies at w onwards, plainly.
    void CheckRest(std::size_t index, uintptr_t w);

    const std::vector<SignatureSet::Pattern>& m_patterns;
    const ScanRange m_range;
    const ScanPath m_path;
    const Filter m_filter;
    std::vector<SetMatch> m_results;
    std::vector<char> m_searching;         // per pattern: still looked for
    std::vector<uintptr_t> m_lastStart;    // per pattern: the highest start it may match at
    std::vector<std::size_t> m_window;     // per pattern: first byte of its filter window
    std::vector<Choices> m_choices;        // per pattern: its rarest windows
    std::vector<std::size_t> m_bucket[kBuckets];
    std::size_t m_open = 0;  // patterns still looked for
    bool m_tablesStale = false;
    Tables m_tables;
    // Per pattern, its window's two bytes as one 16-bit value (the first in the low half), and
    // their mask: the tables also pass every mix of the bytes of a bucket's windows (on the nibble
    // paths, of their nibbles too), and most of what they pass is such a mix, which these two
    // bytes turn away before any compare.
    std::vector<uint16_t> m_windowValue;
    std::vector<uint16_t> m_windowMask;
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

// Each pattern's rarest windows in this image, the rarest first. The window may run past a
// short pattern's end; those bytes admit every value.
void Pass::ChooseWindows(const WindowCounts& counts, std::vector<double>* windowCounts) {
    windowCounts->assign(m_patterns.size(), 0.0);
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        if (!m_searching[i]) continue;
        const SignatureSet::Pattern& p = m_patterns[i];
        const std::size_t positions = p.bytes.size() > kWindow ? p.bytes.size() - kWindow + 1 : 1;
        Choices& choices = m_choices[i];
        for (std::size_t pos = 0; pos < positions; ++pos) {
            const double count = WindowCount(counts, p, pos);
            // Kept in order, the rarest first; an equal count keeps the earlier window first.
            std::size_t at = choices.size;
            while (at > 0 && count < choices.window[at - 1].count) --at;
            if (at >= kChoices) continue;
            for (std::size_t k = std::min(choices.size, kChoices - 1); k > at; --k)
                choices.window[k] = choices.window[k - 1];
            choices.window[at] = {count, pos};
            choices.size = std::min(choices.size + 1, kChoices);
        }
        m_window[i] = choices.window[0].pos;
        (*windowCounts)[i] = choices.window[0].count;
    }
}

// The pattern whose window is commonest goes first, so that the commonest keep a bucket of their
// own; each later one takes the bucket, and the window among its rarest few, that raise the count
// of passed positions least: a window whose bytes share nibbles with a bucket's may cost less there
// than a rarer one that would widen it.
void Pass::AssignBuckets(const WindowCounts& counts, const std::vector<double>& windowCounts) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        if (m_searching[i]) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return windowCounts[a] > windowCounts[b]; });
    Admitted sets[kBuckets][kWindow] = {};
    double bucketCount[kBuckets] = {};
    for (std::size_t index : order) {
        int best = -1;
        double bestGrowth = 0;
        double bestCount = 0;
        for (std::size_t c = 0; c < m_choices[index].size; ++c) {
            const Choice& choice = m_choices[index].window[c];
            bool emptyTried = false;  // all empty buckets are alike
            for (int b = 0; b < kBuckets; ++b) {
                if (m_bucket[b].empty()) {
                    if (emptyTried) continue;
                    emptyTried = true;
                }
                Admitted joined[kWindow];
                std::memcpy(joined, sets[b], sizeof(joined));
                for (std::size_t k = 0; k < kWindow; ++k) {
                    Admit(joined[k], m_filter, WindowByte(m_patterns[index], choice.pos, k));
                }
                const double joinedCount = BucketCount(counts, m_filter, joined);
                const double growth = joinedCount - (m_bucket[b].empty() ? 0.0 : bucketCount[b]);
                if (best < 0 || growth < bestGrowth) {
                    best = b;
                    bestGrowth = growth;
                    bestCount = joinedCount;
                    m_window[index] = choice.pos;
                }
            }
        }
        for (std::size_t k = 0; k < kWindow; ++k) {
            Admit(sets[best][k], m_filter, WindowByte(m_patterns[index], m_window[index], k));
        }
        bucketCount[best] = bestCount;
        m_bucket[best].push_back(index);
    }
}

// Every entry is written, none cleared first: no call into the run-time between two steps.
void Pass::BuildTables() {
    Admitted sets[kBuckets][kLooked] = {};
    for (int b = 0; b < kBuckets; ++b) {
        for (std::size_t index : m_bucket[b]) {
            for (std::size_t k = 0; k < kLooked; ++k)
                Admit(sets[b][k], m_filter, WindowByte(m_patterns[index], m_window[index], k));
        }
    }
    // An empty bucket admits nothing; a wildcard byte admits every value of its part.
    const auto admits = [&](int b, std::size_t k, bool low, int part) {
        if (m_bucket[b].empty()) return false;
        const Admitted& a = sets[b][k];
        return a.all || ((low ? a.low : a.high) >> part & 1);
    };
    if (m_filter == Filter::Nibbles) {
        for (std::size_t k = 0; k < kLooked; ++k) {
            for (int n = 0; n < 16; ++n) {
                uint8_t lo = 0, hi = 0;
                for (int b = 0; b < kBuckets; ++b) {
                    if (admits(b, k, true, n)) lo |= static_cast<uint8_t>(1u << b);
                    if (admits(b, k, false, n)) hi |= static_cast<uint8_t>(1u << b);
                }
                m_tables.lo[k][n] = m_tables.lo[k][n + 16] = lo;
                m_tables.hi[k][n] = m_tables.hi[k][n + 16] = hi;
            }
            for (int v = 0; v < 256; ++v) {
                m_tables.byte[k][v] = static_cast<uint8_t>(m_tables.lo[k][v & 15] & m_tables.hi[k][v >> 4]);
            }
        }
    } else {
        for (std::size_t k = 0; k < kLooked; ++k) {
            for (int n = 0; n < 64; ++n) {
                uint8_t low = 0, high = 0;
                for (int b = 0; b < kBuckets; ++b) {
                    if (admits(b, k, true, n)) low |= static_cast<uint8_t>(1u << b);
                    if (admits(b, k, false, n)) high |= static_cast<uint8_t>(1u << b);
                }
                m_tables.low6[k][n] = low;
                m_tables.high6[k][n] = high;
            }
        }
    }
    m_tablesStale = false;
}

void Pass::NoteWindowBytes() {
    m_windowValue.assign(m_patterns.size(), 0);
    m_windowMask.assign(m_patterns.size(), 0);
    for (std::size_t index = 0; index < m_patterns.size(); ++index) {
        if (!m_searching[index]) continue;
        for (std::size_t k = 0; k < kWindow; ++k) {
            const int byte = WindowByte(m_patterns[index], m_window[index], k);
            if (byte < 0) continue;
            m_windowValue[index] |= static_cast<uint16_t>(byte << (8 * k));
            m_windowMask[index] |= static_cast<uint16_t>(0xFF << (8 * k));
        }
    }
}

void Pass::Check(uintptr_t w, uint8_t candidates) {
    // Only the buckets whose bits are set: a walk over all eight bits takes a branch the CPU
    // can't foresee at each of them, and this runs for every position the filter passes.
    for (unsigned bits = candidates; bits; bits &= bits - 1) {
        const int b = __builtin_ctz(bits);
        // A find moves the bucket's last pattern into its place: walking from the back, that one
        // has been compared already.
        for (std::size_t i = m_bucket[b].size(); i-- > 0;) {
            const std::size_t index = m_bucket[b][i];
            const std::size_t window = m_window[index];
            if (w < m_range.begin + window) continue;
            const uintptr_t start = w - window;
            if (start > m_lastStart[index]) continue;
            // The window's two bytes lie within the step's reads, below the limit.
            uint16_t pair;
            std::memcpy(&pair, reinterpret_cast<const uint8_t*>(w), sizeof(pair));
            if ((pair & m_windowMask[index]) != m_windowValue[index]) continue;
            const auto* at = reinterpret_cast<const uint8_t*>(start);
            if (MatchesAt(m_patterns[index], at)) Found(index, start);
        }
    }
}

void Pass::CheckHead(uintptr_t first) {
    for (std::size_t index = 0; index < m_patterns.size(); ++index) {
        if (!m_searching[index]) continue;
        for (uintptr_t start = m_range.begin; start + m_window[index] < first && start <= m_lastStart[index]; ++start) {
            if (MatchesAt(m_patterns[index], reinterpret_cast<const uint8_t*>(start))) {
                Found(index, start);
                break;
            }
        }
    }
}

void Pass::CheckRest(std::size_t index, uintptr_t w) {
    const std::size_t window = m_window[index];
    uintptr_t start = w - m_range.begin >= window ? w - window : m_range.begin;
    for (; start <= m_lastStart[index]; ++start) {
        if (MatchesAt(m_patterns[index], reinterpret_cast<const uint8_t*>(start))) {
            Found(index, start);
            return;
        }
    }
}

std::vector<SetMatch> Pass::Run(ScanStats* stats) {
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
        ++m_open;
    }
    if (!m_open) return m_results;

    const WindowCounts counts(m_range);
    if (stats) stats->sampledBytes = counts.SampledBytes();
    std::vector<double> windowCounts;
    ChooseWindows(counts, &windowCounts);
    uintptr_t windowEnd = 0;  // one past the last window position that can matter
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        if (m_searching[i]) windowEnd = std::max(windowEnd, m_lastStart[i] + m_window[i] + 1);
    }
    AssignBuckets(counts, windowCounts);
    BuildTables();
    NoteWindowBytes();

    NextCandidates next = NextCandidatesScalar;
    if (m_path == ScanPath::Ssse3) next = NextCandidatesSsse3;
    if (m_path == ScanPath::Avx2) next = NextCandidatesAvx2;
    if (m_path == ScanPath::Avx512Bw) next = NextCandidatesAvx512Bw;
    if (m_path == ScanPath::Avx512Vbmi) next = NextCandidatesAvx512Vbmi;

    // Steps run while all of their reads stay below the limit; the positions after the last step
    // are compared plainly, and so are those before the first aligned step.
    const bool aligned = ReadsAligned(m_path);
    const std::size_t stepReach = aligned ? 2 * kStep : kStep + kLooked - 1;
    const uintptr_t first = aligned ? (m_range.begin + kStep - 1) & ~static_cast<uintptr_t>(kStep - 1) : m_range.begin;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m_range.begin);
    const uint8_t* stop = p;
    if (first >= m_range.begin && first <= m_range.limit && m_range.limit - first >= stepReach) {
        const uintptr_t lastStep = m_range.limit - stepReach;  // the highest step start
        const uintptr_t end = std::min(windowEnd, lastStep + 1);
        if (first < end) {
            if (first > m_range.begin) CheckHead(first);
            if (m_tablesStale) BuildTables();
            p = reinterpret_cast<const uint8_t*>(first);
            stop = reinterpret_cast<const uint8_t*>(end);
        }
    }
    uint64_t passed = 0;
    alignas(64) uint8_t candidates[kStep];
    while (m_open && p < stop) {
        uint64_t bits = 0;
        p = next(p, stop, m_tables, candidates, &bits);
        if (p >= stop) break;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        for (; bits && m_open; bits &= bits - 1) {
            const int j = __builtin_ctzll(bits);
            ++passed;
            Check(at + j, candidates[j]);
        }
        if (m_tablesStale) BuildTables();
        p += kStep;
    }
    for (std::size_t i = 0; i < m_patterns.size() && m_open; ++i) {
        if (m_searching[i]) CheckRest(i, reinterpret_cast<uintptr_t>(p));
    }
    if (stats) stats->positionsPassed = passed;
    return m_results;
}

}  // namespace

ScanPath ScanPathFor(const CpuFeatures& cpu) {
    const ScanPath fallback = cpu.ssse3 ? ScanPath::Ssse3 : ScanPath::Scalar;
    // XGETBV may only run when the operating system has turned it on (OSXSAVE); then XCR0 tells
    // which register state it saves at a thread switch: XMM and YMM (bits 1-2) and, for AVX-512,
    // also the opmask registers and both parts of the ZMM state (bits 5-7).
    if (!cpu.osxsave || !cpu.avx) return fallback;
    const bool osYmm = (cpu.xcr0 & 0x06) == 0x06;
    const bool osZmm = (cpu.xcr0 & 0xE6) == 0xE6;
    if (!osYmm || !cpu.avx2) return fallback;
    if (osZmm && cpu.avx512f && cpu.avx512bw) return cpu.avx512vbmi ? ScanPath::Avx512Vbmi : ScanPath::Avx512Bw;
    return ScanPath::Avx2;
}

ScanPath BestScanPath() {
    static const ScanPath best = [] {
        CpuFeatures cpu;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return ScanPath::Scalar;
        cpu.ssse3 = ecx & bit_SSSE3;
        cpu.osxsave = ecx & bit_OSXSAVE;
        cpu.avx = ecx & bit_AVX;
        if (cpu.osxsave) {
            unsigned xcr0Low = 0, xcr0High = 0;
            __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
            cpu.xcr0 = static_cast<uint64_t>(xcr0High) << 32 | xcr0Low;
        }
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
            cpu.avx2 = ebx & bit_AVX2;
            cpu.avx512f = ebx & bit_AVX512F;
            cpu.avx512bw = ebx & bit_AVX512BW;
            cpu.avx512vbmi = ecx & bit_AVX512VBMI;
        }
        return ScanPathFor(cpu);
    }();
    return best;
}

std::vector<ScanPath> SupportedScanPaths() {
    std::vector<ScanPath> paths;
    for (ScanPath path :
         {ScanPath::Scalar, ScanPath::Ssse3, ScanPath::Avx2, ScanPath::Avx512Bw, ScanPath::Avx512Vbmi}) {
        if (static_cast<int>(path) <= static_cast<int>(BestScanPath())) paths.push_back(path);
    }
    return paths;
}

const char* ScanPathName(ScanPath path) {
    switch (path) {
        case ScanPath::Avx512Vbmi: return "AVX-512VBMI";
        case ScanPath::Avx512Bw: return "AVX-512BW";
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
    m_patterns.push_back(std::move(p));
    return m_patterns.size() - 1;
}

std::vector<SetMatch> SignatureSet::Find(const ScanRange& range, ScanPath path, ScanStats* stats) const {
    while (!Supports(path)) path = static_cast<ScanPath>(static_cast<int>(path) - 1);
    if (stats) {
        *stats = ScanStats();
        stats->path = path;
        stats->windowBytes = kWindow;
    }
    return Pass(m_patterns, range, path).Run(stats);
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
