#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "address/PatchOwner.h"

namespace {

// A page of its own for the planted branches, with reserved, unreadable memory right behind it,
// and a target inside a loaded module of its own.
struct Planted {
    uint8_t* page = [] {
        auto* reserved = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
        return reserved ? static_cast<uint8_t*>(VirtualAlloc(reserved, 0x1000, MEM_COMMIT, PAGE_EXECUTE_READWRITE))
                        : nullptr;
    }();
    uintptr_t kernel = reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount"));
    ~Planted() { VirtualFree(page, 0, MEM_RELEASE); }

    uintptr_t At(std::size_t offset) const { return reinterpret_cast<uintptr_t>(page) + offset; }
    void Bytes(std::size_t offset, std::vector<uint8_t> bytes) {
        std::memcpy(page + offset, bytes.data(), bytes.size());
    }
    void Rel32(std::size_t offset, uint8_t op, uintptr_t target) {
        page[offset] = op;
        const int32_t rel = static_cast<int32_t>(target - (At(offset) + 5));
        std::memcpy(page + offset + 1, &rel, 4);
    }
    // FF 25 with its slot right behind it.
    void Slot(std::size_t offset, uintptr_t target) {
        Bytes(offset, {0xFF, 0x25, 0, 0, 0, 0});
        std::memcpy(page + offset + 6, &target, 8);
    }
    void MovRaxJmp(std::size_t offset, uintptr_t target) {
        Bytes(offset, {0x48, 0xB8});
        std::memcpy(page + offset + 2, &target, 8);
        Bytes(offset + 10, {0xFF, 0xE0});
    }
};

int NotABranch() { return 7; }

TEST(PatchOwnerTest, NamesTheModuleAtTheEndOfTheChain) {
    Planted p;
    ASSERT_TRUE(p.page && p.kernel);
    std::memset(p.page, 0xCC, 0x1000);
    p.Slot(0x000, p.kernel);                   // jmp [rip] into the module
    p.MovRaxJmp(0x100, p.kernel);              // mov rax, imm64; jmp rax
    p.Rel32(0x200, 0xE9, p.At(0x000));         // a jump to the plugin's own block
    p.Rel32(0x300, 0xE8, p.At(0x100));         // a call to it
    p.Rel32(0x400, 0xE9, p.At(0x410));         // three hops through memory of no module
    p.Rel32(0x410, 0xE9, p.At(0x420));
    p.Slot(0x420, p.kernel);
    p.Rel32(0x500, 0xE9, p.At(0x600));         // ends in bytes that are no branch
    p.Rel32(0x700, 0xE9, p.At(0x700));         // a loop of jumps
    p.Slot(0x800, 0x10);                       // a slot pointing at nothing mapped
    p.Slot(0x900, reinterpret_cast<uintptr_t>(&NotABranch));  // into the game's own image
    p.Bytes(0xA00, {0x48, 0x8B, 0x15, 0, 0, 0, 0});           // the game's own code
    p.Bytes(0xFFA, {0xFF, 0x25, 0, 0, 0, 0});  // its slot would lie past the page
    p.Bytes(0xFF8, {0x48, 0xB8});              // mov rax, imm64 whose bytes would run past the page
    p.Bytes(0xB00, {0xFF, 0x25, 0xEA, 0xFF, 0xFF, 0xFF});  // jmp [rip-0x16]: a slot in front
    std::memcpy(p.page + 0xAF0, &p.kernel, 8);

    const struct {
        std::size_t site;
        const char* owner;
    } rows[] = {
        {0x000, "kernel32.dll"}, {0x100, "kernel32.dll"}, {0x200, "kernel32.dll"}, {0x300, "kernel32.dll"},
        {0x400, "kernel32.dll"}, {0x500, ""}, {0x700, ""}, {0x800, ""}, {0x900, ""}, {0xA00, ""}, {0xFFA, ""},
        {0xFF8, ""}, {0xB00, "kernel32.dll"},
    };
    for (const auto& row : rows) {
        std::string owner = PatchOwner(p.At(row.site));
        for (char& c : owner) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(owner, row.owner) << "site +0x" << std::hex << row.site;
    }
}

// Another plugin's chain: its jump at the game's site, hops through blocks of no module, and its
// module at the end. Four hops are followed, in every branch form; a fifth is not, and the patch
// then has no name.
TEST(PatchOwnerTest, FollowsChainsUpToFourHops) {
    Planted p;
    ASSERT_TRUE(p.page && p.kernel);
    enum Form { kJump, kCall, kSlot, kMovRaxJmp };
    const char* names[] = {"jmp rel32", "call rel32", "jmp [rip]", "mov rax; jmp rax"};
    for (Form form : {kJump, kCall, kSlot, kMovRaxJmp}) {
        for (int hops = 1; hops <= 5; ++hops) {
            SCOPED_TRACE(testing::Message() << names[form] << ", " << hops << " hop(s)");
            std::memset(p.page, 0xCC, 0x1000);
            for (int i = 0; i < hops; ++i) {
                const std::size_t at = 0x40 * i;
                const uintptr_t to = i + 1 == hops ? p.kernel : p.At(0x40 * (i + 1));
                switch (form) {
                    case kJump: p.Rel32(at, 0xE9, to); break;
                    case kCall: p.Rel32(at, 0xE8, to); break;
                    case kSlot: p.Slot(at, to); break;
                    case kMovRaxJmp: p.MovRaxJmp(at, to); break;
                }
            }
            std::string owner = PatchOwner(p.At(0));
            for (char& c : owner) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(owner, hops <= 4 ? "kernel32.dll" : "");
        }
    }
}

}  // namespace
