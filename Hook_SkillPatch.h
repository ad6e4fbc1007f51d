#pragma once
// The patch machinery both runtimes share: locating a table row, checking sites before the first
// write, and emitting stubs. Each runtime's address table and patch list (Hook_Skill_<variant>.cpp,
// one of which the build compiles) is written in these terms.
#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "skse64_common/BranchTrampoline.h"

namespace hooks {

constexpr const char kInactive[] = "the plugin is inactive, the game runs unchanged";

// Assertion reports name this unit, whichever runtime's file holds the check, so that a log
// reads the same for both deliverables.
constexpr const char kReportFile[] = "Hook_Skill.cpp";

// Items the scan did not find, in table order, for the lines that follow the scan log.
using MissingItems = std::vector<const char*>;

// One row of a runtime's address table: the item, how to find it, and what follows from it.
struct TableRow {
    const char* name;
    const char* signature;
    int32_t offset;
    int32_t dispOffset;
    int32_t instrLength;
    void (*assign)(uintptr_t address);  // stores the item (whose assignment logs its line)
    void (*after)() = nullptr;          // the row's derived items and checks
};

template <auto& Item>
void Assign(uintptr_t address) {
    Item = address;
}

// Searches the game's code once for every signature of the table, then resolves the rows in
// order, each one logged as ResolveRVAData does. Returns the items not found, in table order.
MissingItems LocateAll(const TableRow* rows, std::size_t count);

template <std::size_t N>
MissingItems LocateAll(const TableRow (&rows)[N]) {
    return LocateAll(rows, N);
}

// --- stub emission -------------------------------------------------------------------------------

// Emits one stub of type Code into buffer and hands its entry to use() while the generator still
// exists. The generator never gets more room than the buffer has left, so a stub that does not
// fit throws before a byte lands past the block.
template <typename Code, typename Use>
void BuildStub(BranchTrampoline& buffer, Use use) {
    void* entry = buffer.BeginAlloc();
    Code code(entry, std::min<std::size_t>(4096, buffer.Remain()));
    buffer.CommitAlloc(const_cast<uint8_t*>(code.getCurr()));
    use(reinterpret_cast<uintptr_t>(entry));
}

template <typename Fn>
const void* Target(Fn* fn) {
    return reinterpret_cast<const void*>(fn);
}

// The return into game code: jmp qword ptr [rip+0] with the absolute address right behind it.
void ReturnJump(Xbyak::CodeGenerator& code, uintptr_t address);

void PatchBytes(uintptr_t site, std::initializer_list<uint8_t> bytes);

// --- checks before the first write ---------------------------------------------------------------

// Bytes a patch expects at its site. Where the game build differs, nothing may be written.
struct Expect {
    const char* item;
    uintptr_t base;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    // Where a differing game build is anticipated, the mismatch is also an assertion report.
    const char* report = nullptr;
    unsigned long reportLine = 0;
};

// One patch: the bytes it expects and how it is installed. The list of a runtime is installed in
// order, and only when every site of every patch holds what it expects.
struct Patch {
    std::vector<Expect> expects;
    void (*install)();
};

// Checks every site of every patch and logs each one that differs; true when none does.
bool AllSitesAsExpected(const std::vector<Patch>& patches);

// Level-up attribute choice, the same in both runtimes: the rule sets the game settings, then runs
// the game function through its unpatched entry.
Patch AttributeLevelUpPatch();

}  // namespace hooks
