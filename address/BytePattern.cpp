/*
 * Turns a signature's text into bytes and a mask, then searches memory for it. Construction parses
 * the text, picks the fixed byte to search for and takes over cached addresses that still match. A
 * pattern the cache did not answer goes through FindMatches, which calls FindFirst repeatedly and
 * adds each hit to g_patternCache, so later patterns built from the same text start out resolved.
 * The cache is shared by the whole process, and nothing here locks it.
 */
#include "address/BytePattern.h"

#include <cstring>

std::multimap<uint64_t, uintptr_t> g_patternCache;

// The key covers the text, not the parsed bytes: "48 8B" and "488B" parse alike but are cached
// under different keys.
uint64_t PatternKey(const char* text, std::size_t length) {
    uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash *= 1099511628211ULL;
        // Sign extension matters for characters from 0x80 up: they also flip the upper 56 bits of
        // the hash.
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(text[i])));
    }
    return hash;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes that are everywhere in x86-64 code (padding, REX.W, ModRM/SIB of stack accesses, small
// displacements, common opcodes), most frequent first. A signature's search starts with its
// least common fixed byte, so memchr stops as seldom as possible; bytes not listed count as rare.
constexpr uint8_t kCommonBytes[] = {
    0x00, 0xFF, 0x48, 0x8B, 0xCC, 0x89, 0x24, 0x0F, 0x4C, 0x44, 0x83, 0xC4, 0x8D, 0xE8, 0x85,
    0x01, 0x20, 0xC0, 0x40, 0x74, 0x10, 0x08, 0x28, 0x30, 0x49, 0x18, 0x4D, 0x41, 0x90, 0xC3,
    0xF3, 0x33, 0x38, 0xC7, 0x45, 0x02, 0x04, 0x50, 0x0D, 0x15, 0x05, 0x7C, 0x5C, 0x54, 0xC1,
};

// The score is higher the nearer a byte is to the front of the table: with 45 entries 0x00 scores
// 45, 0xC1 scores 1 and an unlisted byte 0.
int Commonness(uint8_t byte) {
    constexpr int count = static_cast<int>(sizeof(kCommonBytes));
    for (int i = 0; i < count; ++i) {
        if (kCommonBytes[i] == byte) return count - i;
    }
    return 0;
}

}  // namespace

BytePattern::BytePattern(const char* text) : BytePattern(text, text ? std::strlen(text) : 0) {}

BytePattern::BytePattern(const char* text, std::size_t length) {
    if (!text) length = 0;
    m_key = PatternKey(text, length);
    m_done = false;
    Parse(text, length);
    // Has to be set before ChooseAnchor, which loops up to it and uses it as the "no fixed byte"
    // value.
    m_length = m_mask.size();
    ChooseAnchor();

    auto cached = g_patternCache.equal_range(m_key);
    for (auto it = cached.first; it != cached.second; ++it) {
        // A key is only a hash, so a cached address counts only if this pattern's own bytes are
        // there.
        if (MatchesAt(it->second)) m_matches.push_back(it->second);
    }
    if (!m_matches.empty()) m_done = true;
}

void BytePattern::Parse(const char* text, std::size_t length) {
    int high = -1;  // held high nibble, -1 when none
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (c == '?') {
            m_bytes.push_back(0);
            m_mask.push_back('?');
            continue;
        }
        const int nibble = HexValue(c);
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            m_bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
            m_mask.push_back('x');
            high = -1;
        }
    }
}

// For "48 8B 0D ? ? ? ? E8" the fixed bytes score 43, 42, 7 and 32, so the anchor is index 2, the
// 0x0D. On a tie the earlier position stays.
void BytePattern::ChooseAnchor() {
    m_anchor = m_length;
    int best = 0;
    for (std::size_t i = 0; i < m_length; ++i) {
        if (m_mask[i] != 'x') continue;
        const int score = Commonness(m_bytes[i]);
        if (m_anchor == m_length || score < best) {
            m_anchor = i;
            best = score;
            if (score == 0) break;
        }
    }
}

// Does no bounds check: the caller must know that m_length bytes are readable. FindFirst ensures
// its starts stay within the range's limit.
bool BytePattern::MatchesAt(uintptr_t address) const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
    for (std::size_t i = 0; i < m_length; ++i) {
        if (m_mask[i] == 'x' && p[i] != m_bytes[i]) return false;
    }
    return true;
}

bool BytePattern::FindFirst(uintptr_t from, const ScanRange& range, uintptr_t* match) const {
    if (from < range.begin) from = range.begin;
    // A match starting at a reads up to a + length - 1, which has to stay below the limit.
    if (range.limit < m_length) return false;
    uintptr_t last = range.last;
    if (last > range.limit - m_length) last = range.limit - m_length;
    if (from > last) return false;

    if (m_anchor == m_length) {  // nothing fixed: the first address matches
        *match = from;
        return true;
    }
    const int wanted = m_bytes[m_anchor];
    // The scan runs over anchor positions, not starts, so both ends shift by m_anchor and a hit is
    // shifted back to get its start.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(from + m_anchor);
    std::size_t left = last - from + 1;  // candidate starts still to look at
    while (left) {
        const void* hit = std::memchr(p, wanted, left);
        if (!hit) return false;
        const uint8_t* h = static_cast<const uint8_t*>(hit);
        const uintptr_t start = reinterpret_cast<uintptr_t>(h) - m_anchor;
        if (MatchesAt(start)) {
            *match = start;
            return true;
        }
        // Drops the rejected candidate and those before it: with 10 left and a hit at p + 3, 6
        // remain.
        left -= static_cast<std::size_t>(h - p) + 1;
        p = h + 1;
    }
    return false;
}

void BytePattern::FindMatches(std::size_t maxCount, const ScanRange& range) {
    if (m_done) return;
    uintptr_t from = range.begin;
    uintptr_t match = 0;
    while (FindFirst(from, range, &match)) {
        m_matches.push_back(match);
        g_patternCache.emplace(m_key, match);
        // Stopping at range.last also keeps match + 1 from wrapping when last is the highest
        // address.
        if (m_matches.size() == maxCount || match == range.last) break;
        // Advancing by one byte, not by the length, lets overlapping matches be found.
        from = match + 1;
    }
    m_done = true;
}
