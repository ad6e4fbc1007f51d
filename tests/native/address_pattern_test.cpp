// Signature parsing, keys, the anchored search against a plain byte-by-byte walk, and the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "address/BytePattern.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof(buf), "%02X", b);
        out += buf;
    }
    return out;
}

// The reference: try every start from begin to last in order.
bool WalkFirst(const BytePattern& p, uintptr_t begin, uintptr_t last, uintptr_t* match) {
    for (uintptr_t a = begin; a <= last; ++a) {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(a);
        bool ok = true;
        for (std::size_t i = 0; i < p.Length() && ok; ++i) {
            ok = p.Mask()[i] == '?' || at[i] == p.Bytes()[i];
        }
        if (ok) {
            *match = a;
            return true;
        }
    }
    return false;
}

// A buffer of n searchable bytes followed by room for a pattern of up to slack bytes to run past
// its last start, exactly as much as the search may read.
struct Buffer {
    std::vector<uint8_t> bytes;
    std::size_t n;
    Buffer(std::size_t n, std::size_t slack) : bytes(n + slack), n(n) {}
    uintptr_t Begin() const { return reinterpret_cast<uintptr_t>(bytes.data()); }
    ScanRange Range() const {
        ScanRange r;
        r.begin = Begin();
        r.last = Begin() + n - 1;
        r.limit = Begin() + bytes.size();
        return r;
    }
};

}  // namespace

TEST(BytePatternParse, TextFormat) {
    struct Case {
        const char* text;
        const char* bytes;
        const char* mask;
    } cases[] = {
        {"48 8B 0D ? ? ? ? E8", "488B0D00000000E8", "xxx????x"},
        {"488B0D????E8", "488B0D00000000E8", "xxx????x"},
        {"48 8b 0d ? ? ? ? e8", "488B0D00000000E8", "xxx????x"},
        {"", "", ""},
        {"??", "0000", "??"},
        {"4 8", "48", "x"},            // the high nibble waits across a space
        {"4?8", "0048", "?x"},         // ... and across a wildcard, which comes first
        {"48 8", "48", "x"},           // a lone nibble at the end is dropped
        {"zz48,G8B;", "488B", "xx"},   // anything else is skipped
        {"F6 c1 04", "F6C104", "xxx"},
        {"fa 6f Ab", "FA6FAB", "xxx"},  // every lower-case digit, the last one too
    };
    for (const Case& c : cases) {
        BytePattern p(c.text);
        EXPECT_EQ(Hex(p.Bytes()), c.bytes) << c.text;
        EXPECT_EQ(p.Mask(), c.mask) << c.text;
        EXPECT_EQ(p.Length(), std::strlen(c.mask)) << c.text;
    }
    // The length bounds the text: the rest is not read.
    BytePattern cut("48 8B 0D", 5);
    EXPECT_EQ(Hex(cut.Bytes()), "488B");
}

TEST(BytePatternParse, KeyIsFnv1OfTheText) {
    // Published FNV-1 (not FNV-1a) 64-bit values, plus bytes above 0x7F taken as signed.
    EXPECT_EQ(PatternKey("", 0), 0xcbf29ce484222325ULL);
    EXPECT_EQ(PatternKey("a", 1), 0xaf63bd4c8601b7beULL);
    EXPECT_EQ(PatternKey("foobar", 6), 0x340d8765a4dda9c2ULL);
    EXPECT_EQ(PatternKey("\x80", 1), 0x509c42b379fe485fULL);
    EXPECT_EQ(PatternKey("\xe9t", 2), 0xf7cd8cf84b14b3b6ULL);

    // Same bytes, different texts: different keys.
    BytePattern spaced("48 8B 0D ? ? ? ? E8"), packed("488B0D????E8"), lower("48 8b 0d ? ? ? ? e8");
    EXPECT_NE(spaced.Key(), packed.Key());
    EXPECT_NE(spaced.Key(), lower.Key());
    EXPECT_EQ(spaced.Key(), PatternKey("48 8B 0D ? ? ? ? E8", 19));
}

TEST(BytePatternSearch, MatchesTheByteWalkOnRandomBuffers) {
    std::mt19937 rng(12345);
    const std::string hex = "0123456789ABCDEF";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + rng() % 300;
        const std::size_t len = rng() % 12;
        Buffer buf(n, len ? len - 1 : 0);
        // A few distinct values, so that partial and full matches are frequent.
        const int alphabet = 2 + rng() % 4;
        for (auto& b : buf.bytes) b = static_cast<uint8_t>(0x40 + rng() % alphabet);

        // Half the patterns are taken from the buffer, the others are random.
        const std::size_t src = rng() % buf.bytes.size();
        std::string text;
        for (std::size_t i = 0; i < len; ++i) {
            const int kind = rng() % 4;
            if (kind == 0) {
                text += "? ";
            } else {
                uint8_t v = (round % 2 && src + i < buf.bytes.size()) ? buf.bytes[src + i]
                                                                      : static_cast<uint8_t>(0x40 + rng() % alphabet);
                text += hex[v >> 4];
                text += hex[v & 15];
                text += ' ';
            }
        }
        BytePattern p(text.c_str());
        ASSERT_EQ(p.Length(), len);
        const ScanRange r = buf.Range();
        const uintptr_t from = r.begin + rng() % n;

        uintptr_t fast = 0, slow = 0;
        const bool foundFast = p.FindFirst(from, r, &fast);
        const bool foundSlow = WalkFirst(p, from, r.last, &slow);
        ASSERT_EQ(foundFast, foundSlow) << text << " n=" << n;
        if (foundSlow) {
            ASSERT_EQ(fast - r.begin, slow - r.begin) << text << " n=" << n;
        }
    }
}

TEST(BytePatternSearch, EdgesOfTheRange) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // searchable bytes; the pattern may run 3 bytes past them
        const char* text;
        long expected;  // offset of the first match, -1 for none
    } cases[] = {
        {"empty pattern matches at the start", {1, 2, 3}, "", 0},
        {"all wildcards match at the start", {1, 2, 3}, "? ? ? ?", 0},
        {"leading wildcards", {0xAA, 0x10, 0x20, 0x10, 0x30}, "? ? 10 30", 1},
        {"two occurrences: the lower wins", {0xE8, 0x05, 0, 0xE8, 0x05}, "E8 05", 0},
        {"first byte on the last address", {0, 0, 0, 0, 0xC3}, "C3 CC CC", 4},
        {"not present", {0x48, 0x8B, 0x0D}, "48 8B 0E", -1},
        {"wildcard before the anchor byte", {0x48, 0x48, 0x9A, 0x48}, "? 9A 48", 1},
    };
    for (const Case& c : cases) {
        Buffer buf(c.bytes.size(), 3);
        std::memcpy(buf.bytes.data(), c.bytes.data(), c.bytes.size());
        std::memset(buf.bytes.data() + c.bytes.size(), 0xCC, 3);
        BytePattern p(c.text);
        uintptr_t match = 0;
        const bool found = p.FindFirst(buf.Begin(), buf.Range(), &match);
        if (c.expected < 0) {
            EXPECT_FALSE(found) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(static_cast<long>(match - buf.Begin()), c.expected) << c.name;
        }
    }
}

TEST(BytePatternSearch, NeverReadsAtOrPastTheLimit) {
    // The pattern's bytes sit at the very end of a heap block; with the limit at the block's end
    // a start whose compare would run past it is not taken (ASan would see the read).
    std::vector<uint8_t> block = {0x11, 0x22, 0x33, 0x44, 0x55};
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block.data());
    ScanRange r;
    r.begin = begin;
    r.last = begin + block.size() - 1;
    r.limit = begin + block.size();
    uintptr_t match = 0;
    EXPECT_TRUE(BytePattern("44 55").FindFirst(begin, r, &match));
    EXPECT_EQ(match, begin + 3);
    EXPECT_FALSE(BytePattern("55 66").FindFirst(begin, r, &match));
    EXPECT_FALSE(BytePattern("55 ?").FindFirst(begin, r, &match));
}

// The cache outlives every test, so its fixtures live as long as the process does, and each test
// gives its texts a tail of its own ("#q"): only hex digits and '?' count, the key sees it all.
static uint8_t g_codeA[] = {0x90, 0x48, 0x8B, 0x0D, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x90,
                            0x48, 0x8B, 0x0D, 0x55, 0x66, 0x77, 0x88, 0xE8, 0x90, 0x90, 0x90};

TEST(BytePatternCache, SearchFillsItAndLaterPatternsTakeItsMatches) {
    ScanRange r;
    r.begin = reinterpret_cast<uintptr_t>(g_codeA);
    r.last = r.begin + sizeof(g_codeA) - 8;
    r.limit = r.begin + sizeof(g_codeA);
    const char* text = "48 8B 0D ? ? ? ? E8 90 #q";

    BytePattern first(text);
    EXPECT_FALSE(first.Done());
    first.FindMatches(2, r);
    EXPECT_TRUE(first.Done());
    ASSERT_EQ(first.Matches().size(), 2u);
    EXPECT_EQ(first.Matches()[0], r.begin + 1);
    EXPECT_EQ(first.Matches()[1], r.begin + 10);
    EXPECT_EQ(g_patternCache.count(first.Key()), 2u);

    // Same text: resolved at construction, no search needed; a search call leaves it alone.
    BytePattern again(text);
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(again.Matches(), first.Matches());
    again.FindMatches(5, r);
    EXPECT_EQ(again.Matches().size(), 2u);

    // Same bytes written differently: another key, nothing from the cache.
    BytePattern other("488B0D????E890 #q");
    EXPECT_FALSE(other.Done());
    EXPECT_TRUE(other.Matches().empty());

    // A cached address whose bytes changed is dropped when read; the search starts over.
    g_codeA[1] = 0x4C;
    BytePattern changed(text);
    EXPECT_TRUE(changed.Done());
    ASSERT_EQ(changed.Matches().size(), 1u);
    EXPECT_EQ(changed.Matches()[0], r.begin + 10);
    g_codeA[10] = 0x4C;
    BytePattern gone(text);
    EXPECT_FALSE(gone.Done());
    gone.FindMatches(1, r);
    EXPECT_TRUE(gone.Done());
    EXPECT_TRUE(gone.Matches().empty());
}

static uint8_t g_codeB[] = {0xC3, 0x5B, 0x5B, 0xC3, 0x5B, 0x5B, 0xC3, 0x5B, 0x5B, 0x00};

TEST(BytePatternCache, MaximumCountStopsTheSearch) {
    ScanRange r;
    r.begin = reinterpret_cast<uintptr_t>(g_codeB);
    r.last = r.begin + sizeof(g_codeB) - 1;
    r.limit = r.begin + sizeof(g_codeB);
    BytePattern one("5B 5B C3 #z");
    one.FindMatches(1, r);
    ASSERT_EQ(one.Matches().size(), 1u);
    EXPECT_EQ(one.Matches()[0], r.begin + 1);
    EXPECT_EQ(g_patternCache.count(one.Key()), 1u);

    BytePattern all("5B 5B ? #z");
    all.FindMatches(10, r);
    ASSERT_EQ(all.Matches().size(), 3u);
    EXPECT_EQ(all.Matches()[2], r.begin + 7);
}
