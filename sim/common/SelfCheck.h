#pragma once
// The game's own small signature scanner (the same text format as the plugin's signatures:
// hex pairs, '?' one wildcard byte, blanks ignored), the break switch and the code snapshot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/Runtime.h"

namespace sim {

struct Pattern {
  std::vector<uint8_t> bytes;
  std::string mask;  // 'x' must match, '?' wildcard
};
Pattern ParsePattern(const char* text);

// The range the plugin searches: image base .. image base + SizeOfCode (both ends included).
struct CodeRange {
  const uint8_t* begin;
  const uint8_t* end;  // inclusive
};
CodeRange MainImageCodeRange();

std::vector<const uint8_t*> FindAll(const Pattern& p, const CodeRange& range);

// Every item matches exactly once, at its place; prints each problem to stderr.
bool CheckItems(const std::vector<GameItem>& items, const CodeRange& range);
// Writes `bytes` at `address` (making the code writable for the write).
void WriteCode(void* address, const uint8_t* bytes, std::size_t size);
// --break-item: changes the item's break byte; false for an unknown name.
bool BreakItem(const std::vector<GameItem>& items, const std::string& name);
// --break-site: writes the site's replacement bytes; false for an unknown name.
bool BreakSite(const std::vector<PatchSite>& sites, const std::string& name);

// A copy of the searched range, compared later by the code-unchanged action.
class CodeSnapshot {
 public:
  void Take(const CodeRange& range);
  // Number of bytes that differ now (0: unchanged); the first differing address in *first.
  std::size_t Differences(const uint8_t** first) const;

 private:
  CodeRange m_range{};
  std::vector<uint8_t> m_copy;
};

}  // namespace sim
