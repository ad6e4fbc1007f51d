#pragma once
/* What the game's code relies on from code that patches it, checked while the game runs (the
 * machinery is Contract.S):
 *
 * - Guarded calls: a scenario action calls a game function with canary values in every register
 *   the Windows x64 convention makes the callee preserve (rbx, rbp, rdi, rsi, r12-r15,
 *   xmm6-xmm15) and checks them, and rsp, when it returns.
 * - Register snapshots around a patched site: the game's code stores its registers just before the
 *   site (SAVE_REGS) and, right after the code the patch returns to, compares the registers that
 *   it still uses there (CHECK_REGS with a mask).
 * - Aligned calls: every game function that the plugin's code can reach starts with
 *   sim_CheckCallAligned(its name), so a call made with rsp not 16-byte aligned ends the game with a
 *   message instead of passing unseen (the game's own functions store xmm registers with movaps
 *   on their stack).
 *
 * A broken contract prints "contract broken: ..." on stderr and ends the game with exit code 4.
 *
 * SIM_NO_CONTRACT (the stub-path benchmark's build of a runtime) leaves out the snapshots and the
 * guard, so that the benchmark times the game's code and the plugin's, not the checks. */

/* Register bits of a CHECK_REGS mask: general registers in encoding order, then xmm0..xmm15. */
#define SIM_RAX (1 << 0)
#define SIM_RCX (1 << 1)
#define SIM_RDX (1 << 2)
#define SIM_RBX (1 << 3)
#define SIM_RSP (1 << 4)
#define SIM_RBP (1 << 5)
#define SIM_RSI (1 << 6)
#define SIM_RDI (1 << 7)
#define SIM_R12 (1 << 12)
#define SIM_R13 (1 << 13)
#define SIM_R14 (1 << 14)
#define SIM_R15 (1 << 15)
#define SIM_XMM(n) (1 << (16 + (n)))
/* Everything a callee must preserve, rsp included. */
#define SIM_CALLEE_SAVED                                                                                \
  (SIM_RBX | SIM_RSP | SIM_RBP | SIM_RSI | SIM_RDI | SIM_R12 | SIM_R13 | SIM_R14 | SIM_R15 | SIM_XMM(6) | \
   SIM_XMM(7) | SIM_XMM(8) | SIM_XMM(9) | SIM_XMM(10) | SIM_XMM(11) | SIM_XMM(12) | SIM_XMM(13) |       \
   SIM_XMM(14) | SIM_XMM(15))

/* Snapshot slots: one per patched site (a site's snapshot is taken anew on every pass). */
#define SIM_SLOT_GUARD 0
#define SIM_SLOT_SKILL_CAP 1
#define SIM_SLOT_LEVEL_EXP 2
#define SIM_SLOT_PERK_POOL 3
#define SIM_SLOT_EXECUTE_LEGENDARY 4
#define SIM_SLOT_CHECK_LEGENDARY 5
#define SIM_SLOT_LEGENDARY_BUTTON 6
#define SIM_SLOT_COUNT 8

#ifdef __ASSEMBLER__

#ifdef SIM_NO_CONTRACT
.macro SAVE_REGS slot
.endm
.macro CHECK_REGS slot, mask, place
.endm
#else

/* Changes no register and no flag. */
.macro SAVE_REGS slot
        call    sim_SaveRegs
        .byte   \slot
.endm

/* Changes no register and no flag; a register of the mask that differs from the slot's snapshot
 * ends the game with a message that names the place. Used in .text only (the name goes to .rdata). */
.macro CHECK_REGS slot, mask, place
        call    sim_CheckRegs
        .byte   \slot
        .long   \mask
        .long   9876f - .
        .section .rdata,"dr"
9876:   .asciz  "\place"
        .text
.endm

#endif

#else

#include <cstdint>

extern "C" {
void sim_CheckCallAligned(const char* function);
extern void* sim_guardTarget;
void sim_GuardedCall();
}

namespace sim {

// Calls fn(args...) with canaries in the callee-saved registers and checks them afterwards.
template <typename R, typename... A, typename... B>
R Guarded(R (*fn)(A...), B... args) {
#ifdef SIM_NO_CONTRACT
  return fn(static_cast<A>(args)...);
#else
  sim_guardTarget = reinterpret_cast<void*>(fn);
  return reinterpret_cast<R (*)(A...)>(&sim_GuardedCall)(static_cast<A>(args)...);
#endif
}

}  // namespace sim

#endif
