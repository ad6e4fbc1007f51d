#pragma once
// Signatures in their working form, and the search for them in a range of memory.
//
// Text format: spaces are skipped; '?' is one wildcard byte; hexadecimal digits pair up into bytes
// (a held high nibble waits for the next digit, whatever comes between, and is dropped at the end
// of the text); every other character is skipped. "48 8B 0D ? ? ? ? E8" is eight bytes, mask
// "xxx????x".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Pattern key -> every address where a pattern with that key was found, for the whole process.
// Entries are never removed; a reader checks each address against its own bytes again.
extern std::multimap<uint64_t, uintptr_t> g_patternCache;

// 64-bit FNV-1 (multiply, then xor) of the text, characters taken as signed 8-bit values.
uint64_t PatternKey(const char* text, std::size_t length);

// The addresses a search may start a match at: begin to last, both included. A match starting
// at address a reads a .. a + length - 1, which may lie past last but never at or past limit.
struct ScanRange {
    uintptr_t begin = 0;
    uintptr_t last = 0;
    uintptr_t limit = UINTPTR_MAX;
};

class BytePattern {
public:
    // Parses the text and takes every cached address that still matches; a non-empty result
    // counts as resolved (no search).
    BytePattern(const char* text, std::size_t length);
    explicit BytePattern(const char* text);

    // Searches the range in address order until maxCount matches are known, recording each new
    // match in g_patternCache. Does nothing once the pattern is done; it is done afterwards,
    // found or not.
    void FindMatches(std::size_t maxCount, const ScanRange& range);
    // The same over the game's main image (Windows only).
    void FindMatches(std::size_t maxCount);

    // The lowest address in [from, range.last] where the pattern matches; false when none. Anchors
    // on one fixed byte with memchr and compares the rest only where that byte occurs.
    bool FindFirst(uintptr_t from, const ScanRange& range, uintptr_t* match) const;
    // Whether the pattern matches the bytes at address (reads length bytes).
    bool MatchesAt(uintptr_t address) const;

    uint64_t Key() const { return m_key; }
    std::size_t Length() const { return m_length; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    const std::string& Mask() const { return m_mask; }
    const std::vector<uintptr_t>& Matches() const { return m_matches; }
    bool Done() const { return m_done; }

private:
    void Parse(const char* text, std::size_t length);
    void ChooseAnchor();

    std::vector<uint8_t> m_bytes;
    std::string m_mask;
    uint64_t m_key = 0;
    std::size_t m_length = 0;
    std::vector<uintptr_t> m_matches;
    bool m_done = false;
    // Position of the fixed byte the search looks for first; m_length when every byte is a
    // wildcard (or the pattern is empty): then every address matches.
    std::size_t m_anchor = 0;
};
