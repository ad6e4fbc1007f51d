#pragma once
// Who changed a piece of game code first: other plugins patch the game with a jump or call at the
// site, often through a block of their own near the game, into their own module.
#include <cstdint>
#include <string>

// Follows the branch at site (E9 rel32, E8 rel32, FF 25 [rip+disp32] through its 8-byte target,
// or 48 B8 imm64 FF E0: mov rax, imm64; jmp rax) for up to four hops, reading only committed, readable
// memory. Returns the file name, without its folder, of the first module other than the game's
// main image that the chain enters (UTF-8); empty when the site holds no such branch or the chain ends
// elsewhere.
std::string PatchOwner(uintptr_t site);
