/*
 * Searches the running program's own code for byte signatures, checks that each game item is found
 * exactly once at its place, and can overwrite an item's or site's bytes. Signature text becomes a
 * Pattern, which FindAll tries at each address of a CodeRange. A CodeSnapshot copies such a range,
 * so bytes changed after Take show up in Differences.
 */
#include "sim/common/SelfCheck.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace sim {

Pattern ParsePattern(const char* text) {
  Pattern p;
  // The first digit of a pair waits here, -1 when none does: "4F" stores 4, then pushes 4 << 4 |
  // 15 = 0x4F.
  int high = -1;
  for (const char* c = text; *c; ++c) {
    if (*c == '?') {
      // The 0 is a filler that keeps bytes and mask equally long; FindAll looks at the mask first.
      p.bytes.push_back(0);
      p.mask.push_back('?');
    } else if (std::isxdigit(static_cast<unsigned char>(*c))) {
      int v = std::isdigit(static_cast<unsigned char>(*c)) ? *c - '0' : (std::tolower(*c) - 'a' + 10);
      if (high < 0) {
        high = v;
      } else {
        p.bytes.push_back(static_cast<uint8_t>(high << 4 | v));
        p.mask.push_back('x');
        high = -1;
      }
    }
  }
  return p;
}

CodeRange MainImageCodeRange() {
  auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  return {base, base + nt->OptionalHeader.SizeOfCode};
}

// Matches may overlap, since the start moves by one byte: "AA AA" occurs twice in AA AA AA.
std::vector<const uint8_t*> FindAll(const Pattern& p, const CodeRange& range) {
  std::vector<const uint8_t*> found;
  for (const uint8_t* a = range.begin; a <= range.end; ++a) {
    std::size_t i = 0;
    while (i < p.bytes.size() && (p.mask[i] == '?' || a[i] == p.bytes[i])) ++i;
    if (i == p.bytes.size()) found.push_back(a);
  }
  return found;
}

bool CheckItems(const std::vector<GameItem>& items, const CodeRange& range) {
  bool ok = true;
  for (const GameItem& item : items) {
    std::vector<const uint8_t*> found = FindAll(ParsePattern(item.signature), range);
    auto* want = static_cast<const uint8_t*>(item.matchAddress);
    if (found.size() != 1 || found[0] != want) {
      std::fprintf(stderr, "self-check: %s matches %u times (first at %p), expected once at %p\n", item.name,
                   static_cast<unsigned>(found.size()), found.empty() ? nullptr : found[0], want);
      ok = false;
    }
    Pattern p = ParsePattern(item.signature);
    // The break byte must replace an 'x' byte with a different value; otherwise the signature
    // would still match after BreakItem.
    if (item.breakOffset < 0 || static_cast<std::size_t>(item.breakOffset) >= p.mask.size() ||
        p.mask[item.breakOffset] != 'x' || p.bytes[item.breakOffset] == item.breakValue) {
      std::fprintf(stderr, "self-check: %s has no usable break byte at %d\n", item.name, item.breakOffset);
      ok = false;
    }
  }
  return ok;
}

void WriteCode(void* address, const uint8_t* bytes, std::size_t size) {
  DWORD old = 0;
  VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old);
  std::memcpy(address, bytes, size);
  VirtualProtect(address, size, old, &old);
  // The processor may still hold the old instructions, so the flush comes after the write.
  FlushInstructionCache(GetCurrentProcess(), address, size);
}

bool BreakItem(const std::vector<GameItem>& items, const std::string& name) {
  for (const GameItem& item : items) {
    if (name != item.name) continue;
    auto* at = const_cast<uint8_t*>(static_cast<const uint8_t*>(item.matchAddress)) + item.breakOffset;
    WriteCode(at, &item.breakValue, 1);
    return true;
  }
  return false;
}

bool BreakSite(const std::vector<PatchSite>& sites, const std::string& name) {
  for (const PatchSite& site : sites) {
    if (name != site.name) continue;
    WriteCode(site.address, site.bytes.data(), site.bytes.size());
    return true;
  }
  return false;
}

void CodeSnapshot::Take(const CodeRange& range) {
  m_range = range;
  // + 1 because range.end itself belongs to the range.
  m_copy.assign(range.begin, range.end + 1);
}

// Before Take the copy is empty, so the result is 0 and *first is null.
std::size_t CodeSnapshot::Differences(const uint8_t** first) const {
  std::size_t n = 0;
  *first = nullptr;
  for (std::size_t i = 0; i < m_copy.size(); ++i) {
    if (m_range.begin[i] != m_copy[i]) {
      if (!*first) *first = m_range.begin + i;
      ++n;
    }
  }
  return n;
}

}  // namespace sim
