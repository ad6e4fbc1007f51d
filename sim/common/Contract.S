/* The checks of Contract.h: register snapshots, the guarded call and the alignment probe.
 * A register record is 16 general registers (encoding order, rsp as the caller had it before
 * its call) and then xmm0..xmm15, 16 bytes each. */
#include "sim/common/Contract.h"

        .intel_syntax noprefix

        .set    REC_SIZE, 16 * 8 + 16 * 16

        .bss
        .p2align 4
sim_regSlots:
        .space  REC_SIZE * SIM_SLOT_COUNT
        .globl  sim_regNow
sim_regNow:
        .space  REC_SIZE
        .globl  sim_guardTarget
sim_guardTarget:
        .space  8

        .text

/* Stores every register into the record at rbx, with the stack as both helpers have it: [rsp] the
 * caller's rbx, [rsp+8] its rax, [rsp+0x10] its flags, [rsp+0x18] the return address. Changes rax. */
.macro STORE_ALL
        mov     rax, [rsp+8]
        mov     [rbx+0x00], rax
        mov     rax, [rsp]
        mov     [rbx+0x18], rax
        lea     rax, [rsp+0x20]
        mov     [rbx+0x08], rcx
        mov     [rbx+0x10], rdx
        mov     [rbx+0x20], rax
        mov     [rbx+0x28], rbp
        mov     [rbx+0x30], rsi
        mov     [rbx+0x38], rdi
        mov     [rbx+0x40], r8
        mov     [rbx+0x48], r9
        mov     [rbx+0x50], r10
        mov     [rbx+0x58], r11
        mov     [rbx+0x60], r12
        mov     [rbx+0x68], r13
        mov     [rbx+0x70], r14
        mov     [rbx+0x78], r15
        movdqu  [rbx+0x080], xmm0
        movdqu  [rbx+0x090], xmm1
        movdqu  [rbx+0x0A0], xmm2
        movdqu  [rbx+0x0B0], xmm3
        movdqu  [rbx+0x0C0], xmm4
        movdqu  [rbx+0x0D0], xmm5
        movdqu  [rbx+0x0E0], xmm6
        movdqu  [rbx+0x0F0], xmm7
        movdqu  [rbx+0x100], xmm8
        movdqu  [rbx+0x110], xmm9
        movdqu  [rbx+0x120], xmm10
        movdqu  [rbx+0x130], xmm11
        movdqu  [rbx+0x140], xmm12
        movdqu  [rbx+0x150], xmm13
        movdqu  [rbx+0x160], xmm14
        movdqu  [rbx+0x170], xmm15
.endm

/* call sim_SaveRegs; .byte SLOT. A site's snapshot is taken in the site's frame, whose rsp the
 * game keeps 16-byte aligned (a stub entered by a jump relies on that). */
        .globl  sim_SaveRegs
sim_SaveRegs:
        pushfq
        test    spl, 15
        jnz     .Lsite_misaligned
        push    rax
        push    rbx
        /* [rsp] rbx, [rsp+8] rax, [rsp+0x10] flags, [rsp+0x18] return address */
        mov     rbx, [rsp+0x18]
        movzx   eax, byte ptr [rbx]
        inc     rbx
        mov     [rsp+0x18], rbx
        imul    eax, eax, REC_SIZE
        lea     rbx, [rip+sim_regSlots]
        add     rbx, rax
        STORE_ALL
        pop     rbx
        pop     rax
        popfq
        ret

/* call sim_CheckRegs; .byte SLOT; .long MASK; .long place - . */
        .globl  sim_CheckRegs
sim_CheckRegs:
        pushfq
        push    rax
        push    rbx
        lea     rbx, [rip+sim_regNow]
        STORE_ALL
        /* sim_CompareRegs(data, slots) returns the address behind the data; it keeps the callee-saved
         * registers, the rest come back from the record. */
        mov     rcx, [rsp+0x18]
        lea     rdx, [rip+sim_regSlots]
        mov     r12, rsp
        and     rsp, -16
        sub     rsp, 0x20
        call    sim_CompareRegs
        mov     rsp, r12
        mov     [rsp+0x18], rax
        lea     rbx, [rip+sim_regNow]
        mov     rcx, [rbx+0x08]
        mov     rdx, [rbx+0x10]
        mov     r8, [rbx+0x40]
        mov     r9, [rbx+0x48]
        mov     r10, [rbx+0x50]
        mov     r11, [rbx+0x58]
        mov     r12, [rbx+0x60]
        movdqu  xmm0, [rbx+0x080]
        movdqu  xmm1, [rbx+0x090]
        movdqu  xmm2, [rbx+0x0A0]
        movdqu  xmm3, [rbx+0x0B0]
        movdqu  xmm4, [rbx+0x0C0]
        movdqu  xmm5, [rbx+0x0D0]
        pop     rbx
        pop     rax
        popfq
        ret

/* Called like the function in sim_guardTarget (up to four stack arguments), with a canary in every
 * callee-saved register; afterwards these and rsp must be as they were. */
        .globl  sim_GuardedCall
sim_GuardedCall:
        push    rbx
        push    rbp
        push    rsi
        push    rdi
        push    r12
        push    r13
        push    r14
        push    r15
        sub     rsp, 0xE8
        /* [rsp] home area, [rsp+0x20] the stack arguments, [rsp+0x40] xmm6..xmm15 */
        movdqu  [rsp+0x40], xmm6
        movdqu  [rsp+0x50], xmm7
        movdqu  [rsp+0x60], xmm8
        movdqu  [rsp+0x70], xmm9
        movdqu  [rsp+0x80], xmm10
        movdqu  [rsp+0x90], xmm11
        movdqu  [rsp+0xA0], xmm12
        movdqu  [rsp+0xB0], xmm13
        movdqu  [rsp+0xC0], xmm14
        movdqu  [rsp+0xD0], xmm15
        mov     r10, [rsp+0x150]
        mov     [rsp+0x20], r10
        mov     r10, [rsp+0x158]
        mov     [rsp+0x28], r10
        mov     r10, [rsp+0x160]
        mov     [rsp+0x30], r10
        mov     r10, [rsp+0x168]
        mov     [rsp+0x38], r10
        movabs  rbx, 0x5B5B00000000C0DE
        movabs  rbp, 0x5B5B00010000C0DE
        movabs  rsi, 0x5B5B00020000C0DE
        movabs  rdi, 0x5B5B00030000C0DE
        movabs  r12, 0x5B5B00040000C0DE
        movabs  r13, 0x5B5B00050000C0DE
        movabs  r14, 0x5B5B00060000C0DE
        movabs  r15, 0x5B5B00070000C0DE
        movdqu  xmm6, [rip+.Lcanaries+0x00]
        movdqu  xmm7, [rip+.Lcanaries+0x10]
        movdqu  xmm8, [rip+.Lcanaries+0x20]
        movdqu  xmm9, [rip+.Lcanaries+0x30]
        movdqu  xmm10, [rip+.Lcanaries+0x40]
        movdqu  xmm11, [rip+.Lcanaries+0x50]
        movdqu  xmm12, [rip+.Lcanaries+0x60]
        movdqu  xmm13, [rip+.Lcanaries+0x70]
        movdqu  xmm14, [rip+.Lcanaries+0x80]
        movdqu  xmm15, [rip+.Lcanaries+0x90]
        SAVE_REGS SIM_SLOT_GUARD
        mov     rax, [rip+sim_guardTarget]
        call    rax
        CHECK_REGS SIM_SLOT_GUARD, SIM_CALLEE_SAVED, "a guarded call into the game"
        movdqu  xmm6, [rsp+0x40]
        movdqu  xmm7, [rsp+0x50]
        movdqu  xmm8, [rsp+0x60]
        movdqu  xmm9, [rsp+0x70]
        movdqu  xmm10, [rsp+0x80]
        movdqu  xmm11, [rsp+0x90]
        movdqu  xmm12, [rsp+0xA0]
        movdqu  xmm13, [rsp+0xB0]
        movdqu  xmm14, [rsp+0xC0]
        movdqu  xmm15, [rsp+0xD0]
        add     rsp, 0xE8
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbp
        pop     rbx
        ret

/* sim_CheckCallAligned(name): the first call in a game function. When that function was called
 * with rsp 16-byte aligned, as the convention wants, its own call here is aligned too, and rsp
 * is 8 off a 16-byte boundary after this call's return address. */
        .globl  sim_CheckCallAligned
sim_CheckCallAligned:
        test    spl, 15
        jz      1f
        test    spl, 7
        jnz     1f
        ret
1:      and     rsp, -16
        sub     rsp, 0x20
        call    sim_MisalignedCall

.Lsite_misaligned:
        mov     rcx, [rsp+8]
        and     rsp, -16
        sub     rsp, 0x20
        call    sim_MisalignedSite

        .section .rdata,"dr"
        .p2align 4
.Lcanaries:
        .quad   0x6C6C00000000F00D, 0x6C6C00000001F00D
        .quad   0x6C6C00000002F00D, 0x6C6C00000003F00D
        .quad   0x6C6C00000004F00D, 0x6C6C00000005F00D
        .quad   0x6C6C00000006F00D, 0x6C6C00000007F00D
        .quad   0x6C6C00000008F00D, 0x6C6C00000009F00D
        .quad   0x6C6C0000000AF00D, 0x6C6C0000000BF00D
        .quad   0x6C6C0000000CF00D, 0x6C6C0000000DF00D
        .quad   0x6C6C0000000EF00D, 0x6C6C0000000FF00D
        .quad   0x6C6C00000010F00D, 0x6C6C00000011F00D
        .quad   0x6C6C00000012F00D, 0x6C6C00000013F00D
