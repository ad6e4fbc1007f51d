// The reporting half of the checks in Contract.S.
#include "sim/common/Contract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ExpectGrantCalls in GameData.cpp ends the game with a literal 4 for the same meaning, so the two
// values must change together.
constexpr int kContractBroken = 4;

const char* const kGprNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
// One snapshot is 16 general registers of 8 bytes and then 16 xmm registers of 16, 384 bytes in
// all, so slot 2 starts at byte 768.
constexpr std::size_t kRecordSize = 16 * 8 + 16 * 16;

}  // namespace

extern "C" {

extern uint8_t sim_regNow[];

// data: the slot byte, the 32-bit mask and the 32-bit displacement of the place's name, as
// CHECK_REGS lays them out behind its call. Returns the address behind them.
const uint8_t* sim_CompareRegs(const uint8_t* data, const uint8_t* slots) {
  uint32_t mask;
  int32_t nameDisp;
  std::memcpy(&mask, data + 1, 4);
  std::memcpy(&nameDisp, data + 5, 4);
  const uint8_t* then = slots + kRecordSize * data[0];
  // The displacement counts from its own field, not from the end of the data, hence the base of
  // data + 5.
  const char* place = reinterpret_cast<const char*>(data + 5 + nameDisp);
  bool broken = false;
  for (int r = 0; r < 32; ++r) {
    if (!(mask & (1u << r))) continue;
    // Mask bit 17, xmm1, gives 0x80 + 16 * 1 = 0x90, just behind xmm0.
    const std::size_t at = r < 16 ? 8 * r : 0x80 + 16 * (r - 16);
    const std::size_t size = r < 16 ? 8 : 16;
    if (std::memcmp(then + at, sim_regNow + at, size) == 0) continue;
    broken = true;
    uint64_t was[2] = {}, now[2] = {};
    std::memcpy(was, then + at, size);
    std::memcpy(now, sim_regNow + at, size);
    if (r < 16)
      std::fprintf(stderr, "contract broken: %s: %s was %016llX, is %016llX\n", place, kGprNames[r],
                   static_cast<unsigned long long>(was[0]), static_cast<unsigned long long>(now[0]));
    else
      std::fprintf(stderr, "contract broken: %s: xmm%d was %016llX%016llX, is %016llX%016llX\n", place, r - 16,
                   static_cast<unsigned long long>(was[1]), static_cast<unsigned long long>(was[0]),
                   static_cast<unsigned long long>(now[1]), static_cast<unsigned long long>(now[0]));
  }
  // The exit waits until the loop is done, so that one run reports every register that differs.
  if (broken) {
    // _Exit does not promise to flush stdio buffers, so both streams are flushed by hand first.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(kContractBroken);
  }
  return data + 9;
}

[[noreturn]] void sim_MisalignedCall(const char* function) {
  std::fprintf(stderr, "contract broken: the game's %s was called with rsp not 16-byte aligned\n", function);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(kContractBroken);
}

[[noreturn]] void sim_MisalignedSite(const void* at) {
  std::fprintf(stderr, "self-check failed: the simulated game's rsp is not 16-byte aligned at the patched site before %p\n",
               at);
  std::fflush(stderr);
  std::fflush(stdout);
  // Code 3 keeps a fault of the simulation itself apart from a contract that the patch broke,
  // which exits with 4.
  std::_Exit(3);
}

}  // extern "C"
