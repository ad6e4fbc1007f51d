# Game code of runtime 1.5.97: every item that Talvane locates, byte for byte where its
# signature says, and running for real where the plugin patches it or calls it.
#
# This file is linked first, so that its code opens .text and lies between the image base and
# base + SizeOfCode. Signature bytes are written as .byte so that every fixed byte (also inside
# displacements and branch offsets) is exact; offsets from an item are held with .org, which
# fails the build if code grows past them. The C++ side checks every match at start-up.
#
# Where a branch of a signature is the one that --break-item changes, its target is preceded by
# a nop that only that changed branch reaches, so that the broken game still runs the same way.
#
# Around every mid-function patch site the code takes a register snapshot before the site and,
# behind the place the patch returns to, checks the registers it still needs (Contract.h): the
# ones a called rule keeps under the Windows x64 convention, rsp, and those a stub keeps for the
# game. Only what the game's own code changes in between is left out (and the limit that the
# SkillCapPatch site loads into xmm8).

#include "sim/common/Contract.h"

        .intel_syntax noprefix
        .text

# RIP-relative operand to a symbol: the displacement is the last field of the instruction.
.macro RIPDISP sym
        .long \sym - . - 4
.endm

# ---------------------------------------------------------------------------------------------
# ImprovePlayerSkillPoints(record rcx, id edx, amount xmm2, a4 r9, a5, a6, a7)
# Adds skill experience; each level-up credits character experience through the call of
# GetLevelExpForSkillLevel at +0x22B, and the skill limit is checked again before every level.
        .globl sim15_ImprovePlayerSkillPoints
        .globl sim15_sig_ImprovePlayerSkillPoints
        .globl sim15_sig_SkillCapPatch
        .globl sim15_ImprovePlayerSkillPoints_LevelExpCall
        .p2align 4
sim15_ImprovePlayerSkillPoints:
sim15_sig_ImprovePlayerSkillPoints:
        .byte 0x4C,0x8B,0xDC                    # mov r11, rsp
        .byte 0x55                              # push rbp
        .byte 0x56                              # push rsi
        .byte 0x41,0x56                         # push r14
        .byte 0x48,0x81,0xEC,0x60,0x01,0x00,0x00 # sub rsp, 0x160
        .byte 0x8D,0x42,0xFA                    # lea eax, [rdx-6]
        .byte 0x41,0x0F,0x29,0x7B,0xC8          # movaps [r11-0x38], xmm7
        .byte 0x49,0x8B,0xE9                    # mov rbp, r9
        .byte 0x0F,0x28,0xFA                    # movaps xmm7, xmm2
        .byte 0x8B,0xF2                         # mov esi, edx
        .byte 0x4C,0x8B,0xF1                    # mov r14, rcx
        .byte 0x83,0xF8,0x11                    # cmp eax, 0x11
        .byte 0x0F,0x87,0xB9,0x02,0x00,0x00     # ja +0x2E3: not a skill
.Lipsp_ja_end:
        call .Lipsp_record_arguments
        movss dword ptr [rsp+0x40], xmm7        # experience still to add
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        mov edx, esi
        SAVE_REGS SIM_SLOT_SKILL_CAP            # rbp a4, rsi id, r14 record, xmm7 amount, ...
        .org sim15_ImprovePlayerSkillPoints + 0x56, 0x90
# The skill's base level against the game's fixed limit.
sim15_sig_SkillCapPatch:
        .byte 0x48,0x81,0xC1,0xB0,0x00,0x00,0x00 # add rcx, 0xB0
        .byte 0x41,0x0F,0x29,0x73,0xD8          # movaps [r11-0x28], xmm6
        .byte 0x45,0x0F,0x29,0x43,0xB8          # movaps [r11-0x48], xmm8
.Lipsp_next_level:
        .byte 0x48,0x8B,0x01                    # mov rax, [rcx]
        .byte 0xFF,0x50,0x18                    # call [rax+0x18]: base value
        .byte 0xF3,0x44,0x0F,0x10,0x05          # movss xmm8, [skill limit]
        RIPDISP .Lskill_limit
        .byte 0x0F,0x28,0xF0                    # movaps xmm6, xmm0
        .byte 0x41,0x0F,0x2F,0xF0               # comiss xmm6, xmm8
        .byte 0x0F,0x83,0x74,0x02,0x00,0x00     # jae over the grant
.Lipsp_jae_end:
        .byte 0x48,0x8D,0x44,0x24,0x3C          # lea rax, [rsp+0x3C]: the new level
        CHECK_REGS SIM_SLOT_SKILL_CAP, (SIM_CALLEE_SAVED & ~(SIM_XMM(6) | SIM_XMM(8))), "ImprovePlayerSkillPoints behind SkillCapPatch"
        mov r9, rax
        movss xmm2, dword ptr [rsp+0x40]
        mov edx, esi
        mov rcx, r14
        call sim_SkillStep
        mov dword ptr [rsp+0x40], 0
        test eax, eax
        jz .Lipsp_done
        movss xmm0, dword ptr [rsp+0x3C]
        SAVE_REGS SIM_SLOT_LEVEL_EXP
        .org sim15_ImprovePlayerSkillPoints + 0x22B, 0x90
sim15_ImprovePlayerSkillPoints_LevelExpCall:
        call sim15_GetLevelExpForSkillLevel     # +0x22B, returns to +0x230
        .org sim15_ImprovePlayerSkillPoints + 0x230
sim15_ImprovePlayerSkillPoints_LevelExpReturn:
        # The call kept rcx and rdx, as the game's GetLevelExpForSkillLevel does.
        CHECK_REGS SIM_SLOT_LEVEL_EXP, (SIM_CALLEE_SAVED | SIM_RCX | SIM_RDX), "ImprovePlayerSkillPoints+0x230"
        call sim_CreditExperience
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        add rcx, 0xB0
        mov edx, esi
        jmp .Lipsp_next_level
.Lipsp_done:
        jmp .Lipsp_restore
        .org sim15_ImprovePlayerSkillPoints + 0x2E3, 0xCC
        .if .Lipsp_ja_end + 0x2B9 - sim15_ImprovePlayerSkillPoints - 0x2E3
        .error "ja target"
        .endif
.Lipsp_exit:
        movaps xmm7, xmmword ptr [rsp+0x140]
        add rsp, 0x160
        pop r14
        pop rsi
        pop rbp
        ret
        .org .Lipsp_jae_end + 0x274, 0xCC
.Lipsp_restore:
        CHECK_REGS SIM_SLOT_SKILL_CAP, (SIM_CALLEE_SAVED & ~(SIM_XMM(6) | SIM_XMM(8))), "ImprovePlayerSkillPoints behind SkillCapPatch"
        movaps xmm6, xmmword ptr [rsp+0x150]
        movaps xmm8, xmmword ptr [rsp+0x130]
        jmp .Lipsp_exit
# The arguments after the amount, as received (rbp a4, the rest on the stack above r11); keeps
# r11, which the signature's saves still use.
.Lipsp_record_arguments:
        push r11
        sub rsp, 0x20
        mov rcx, rbp
        mov edx, dword ptr [r11+0x28]
        movzx r8d, byte ptr [r11+0x30]
        movzx r9d, byte ptr [r11+0x38]
        call sim_GrantArguments
        add rsp, 0x20
        pop r11
        ret

        .p2align 2
.Lskill_limit:
        .float 100.0

# ---------------------------------------------------------------------------------------------
# GetLevelExpForSkillLevel(level xmm0) -> character experience xmm0. The game's code at the
# signature is never run: the entry calls the C++ formula, keeping rcx and rdx as the game's
# float arithmetic does.
        .globl sim15_GetLevelExpForSkillLevel
        .globl sim15_sig_GetLevelExpForSkillLevel
        .p2align 4
sim15_GetLevelExpForSkillLevel:
        push rcx
        push rdx
        sub rsp, 0x28
        call sim_LevelExpForSkillLevel
        add rsp, 0x28
        pop rdx
        pop rcx
        ret
        .org sim15_GetLevelExpForSkillLevel + 23, 0xCC
sim15_sig_GetLevelExpForSkillLevel:
        .byte 0xF3,0x0F,0x58,0xD3, 0x0F,0x28,0xE0, 0x0F,0x29,0x34,0x24, 0x0F,0x57,0xF6
        .byte 0x0F,0x28,0xCA, 0xF3,0x0F,0x58,0xCB, 0xF3,0x0F,0x59,0xCA, 0xF3,0x0F,0x59,0xCD
        .byte 0xF3,0x0F,0x2C,0xC1, 0x66,0x0F,0x6E,0xC0, 0x0F,0x5B,0xC0, 0xF3,0x0F,0x5C,0xC8
        .byte 0x0F,0x2F,0xCE, 0x73,0x04, 0xF3,0x0F,0x5C,0xC3
        ret

# ---------------------------------------------------------------------------------------------
# GetSkillCoefficients(id ecx, c1 rdx, c2 r8, c3 r9, c4 [rsp+0x28]) -> al
        .globl sim15_GetSkillCoefficients
        .p2align 4
sim15_GetSkillCoefficients:
        .byte 0x81,0xF9,0xA3,0x00,0x00,0x00     # cmp ecx, 0xA3
        .byte 0x77,0x52                         # ja none
.Lgsc_ja_end:
        .byte 0x48,0x8B,0x05                    # mov rax, [actor-value information]
        RIPDISP sim_avInfoTable
        .byte 0x48,0x63,0xC9                    # movsxd rcx, ecx
        .byte 0x4C,0x8B,0x54,0xC8,0x08          # mov r10, [rax+rcx*8+8]
        .byte 0x4D,0x85,0xD2                    # test r10, r10
        .byte 0x74,0x3E                         # jz none
        .byte 0x49,0x8B,0x82,0x08,0x01,0x00,0x00 # mov rax, [r10+0x108]
        .byte 0x48,0x85,0xC0                    # test rax, rax
        .byte 0x74,0x32                         # jz none
        movss xmm0, dword ptr [rax]
        movss dword ptr [rdx], xmm0
        movss xmm0, dword ptr [rax+4]
        movss dword ptr [r8], xmm0
        movss xmm0, dword ptr [rax+8]
        movss dword ptr [r9], xmm0
        mov r10, qword ptr [rsp+0x28]
        movss xmm0, dword ptr [rax+0xC]
        movss dword ptr [r10], xmm0
        mov al, 1
        ret
        .org .Lgsc_ja_end + 0x52 - 1, 0xCC
        nop
        xor eax, eax
        ret

# ---------------------------------------------------------------------------------------------
# GetEffectiveSkillLevel(owner rcx, id edx) -> xmm0: the current value, limited to the game's
# maximum for skills (the jae at +0x34) and to 0 from below.
        .globl sim15_GetEffectiveSkillLevel
        .globl sim15_GetEffectiveSkillLevel_Clamp
        .p2align 4
sim15_GetEffectiveSkillLevel:
        .byte 0x40,0x53                         # push rbx
        .byte 0x48,0x83,0xEC,0x20               # sub rsp, 0x20
        .byte 0x48,0x8B,0x01                    # mov rax, [rcx]
        .byte 0x48,0x63,0xDA                    # movsxd rbx, edx
        .byte 0x8B,0xD3                         # mov edx, ebx
        .byte 0xFF,0x50,0x08                    # call [rax+8]: current value
        .byte 0x48,0x8B,0x05                    # mov rax, [actor-value information]
        RIPDISP sim_avInfoTable
        .byte 0x48,0x8B,0x4C,0xD8,0x08          # mov rcx, [rax+rbx*8+8]
        .byte 0x8B,0x51,0x60                    # mov edx, [rcx+0x60]
        .byte 0x8B,0xC2                         # mov eax, edx
        .byte 0xC1,0xE8,0x04                    # shr eax, 4
        .byte 0xA8,0x01                         # test al, 1
        .byte 0x74,0x1E                         # jz: no limit for this value
.Lgesl_jz_end:
        .byte 0xF3,0x0F,0x10,0x0D               # movss xmm1, [maximum]   (+0x29)
        RIPDISP .Leffective_max
        .byte 0x0F,0x2F,0xC1                    # comiss xmm0, xmm1       (+0x31)
sim15_GetEffectiveSkillLevel_Clamp:
        .byte 0x73,0x44                         # jae maximum             (+0x34)
.Lgesl_jae_end:
        .byte 0x0F,0x57,0xD2                    # xorps xmm2, xmm2
        .byte 0x0F,0x2F,0xC2                    # comiss xmm0, xmm2
        .byte 0x73,0x3F                         # jae done
.Lgesl_jae2_end:
        xorps xmm0, xmm0
        jmp .Lgesl_done
        .org .Lgesl_jz_end + 0x1E, 0xCC
        jmp .Lgesl_done
        .org .Lgesl_jae_end + 0x44 - 1, 0xCC
        nop
        movaps xmm0, xmm1
        .org .Lgesl_jae2_end + 0x3F, 0xCC
.Lgesl_done:
        add rsp, 0x20
        pop rbx
        ret
        .p2align 2
.Leffective_max:
        .float 100.0

# ---------------------------------------------------------------------------------------------
# GetCurrentActorValue(owner rcx, id edx) -> xmm0: base value plus modifier.
        .globl sim15_GetCurrentActorValue
        .globl sim15_sig_GetCurrentActorValue
        .p2align 4
sim15_GetCurrentActorValue:
        .byte 0x40,0x55                         # push rbp (two-byte form)
        .byte 0x56                              # push rsi
        .byte 0x57                              # push rdi
        .byte 0x41,0x56                         # push r14
        sub rsp, 0x88
        movsxd rdi, edx
        mov rsi, rcx
        .byte 0x48,0x8B,0x05                    # mov rax, [actor-value information]
        RIPDISP sim_avInfoTable
        .org sim15_GetCurrentActorValue + 44, 0x90
sim15_sig_GetCurrentActorValue:
        .byte 0x4C,0x8B,0x44,0xF8,0x08          # mov r8, [rax+rdi*8+8]
        .byte 0x41,0x8B,0x40,0x60               # mov eax, [r8+0x60]
        .byte 0xC1,0xE8,0x12                    # shr eax, 0x12
        .byte 0xA8,0x01                         # test al, 1
        .byte 0x74,0x38                         # jz plain value
.Lgcav_jz_end:
        .byte 0x48,0x8B,0x49,0x40               # mov rcx, [rcx+0x40]
        .byte 0x48,0x85,0xC9                    # test rcx, rcx
        .byte 0x74,0x2F                         # jz plain value
        .byte 0x48,0x83,0x79,0x50,0x00          # cmp qword ptr [rcx+0x50], 0
        .byte 0x74,0x28                         # jz plain value
        .byte 0x40,0xB5,0x01                    # mov bpl, 1
        .byte 0x0F,0x57,0xC0                    # xorps xmm0, xmm0
        .byte 0xF3,0x0F,0x11,0x44,0x24,0x78     # movss [rsp+0x78], xmm0
        .byte 0x4C,0x8D,0x44,0x24,0x78          # lea r8, [rsp+0x78]
        .byte 0x8B,0xD7                         # mov edx, edi
        jmp .Lgcav_plain                        # no actor value of this game takes that path
        .org .Lgcav_jz_end + 0x38 - 1, 0xCC
        nop
.Lgcav_plain:
        mov rcx, rsi
        mov edx, edi
        call sim_CurrentValue
        add rsp, 0x88
        pop r14
        pop rdi
        pop rsi
        pop rbp
        ret

# ---------------------------------------------------------------------------------------------
# GetBaseActorValue(owner rcx, id edx) -> xmm0
        .globl sim15_GetBaseActorValue
        .p2align 4
sim15_GetBaseActorValue:
        .byte 0x48,0x89,0x5C,0x24,0x18          # mov [rsp+0x18], rbx
        .byte 0x48,0x89,0x74,0x24,0x20          # mov [rsp+0x20], rsi
        .byte 0x57                              # push rdi
        .byte 0x48,0x83,0xEC,0x30               # sub rsp, 0x30
        .byte 0x48,0x63,0xDA                    # movsxd rbx, edx
        .byte 0x4C,0x8D,0x44,0x24,0x40          # lea r8, [rsp+0x40]
        .byte 0x48,0x8B,0xF9                    # mov rdi, rcx
        .byte 0x0F,0x57,0xC0                    # xorps xmm0, xmm0
        .byte 0x8B,0xD3                         # mov edx, ebx
        .byte 0xF3,0x0F,0x11,0x44,0x24,0x40     # movss [rsp+0x40], xmm0
        .byte 0x48,0x81,0xC1,0x50,0x01,0x00,0x00 # add rcx, 0x150
        call sim_FindBaseValue
        .byte 0x84,0xC0                         # test al, al
        .byte 0x0F,0x85,0xDE,0x00,0x00,0x00     # jnz found
.Lgbav_jnz_end:
        jmp .Lgbav_found                        # not found: the value stays 0
        .org .Lgbav_jnz_end + 0xDE - 1, 0xCC
        nop
.Lgbav_found:
        movss xmm0, dword ptr [rsp+0x40]
        mov rbx, qword ptr [rsp+0x50]
        mov rsi, qword ptr [rsp+0x58]
        add rsp, 0x30
        pop rdi
        ret

# ---------------------------------------------------------------------------------------------
# GetLevel(actor rcx) -> ax, and a caller of it whose call the plugin follows to GetLevel.
        .globl sim15_GetLevel
        .p2align 4
sim15_GetLevel:
        jmp sim_GetLevel

# LevelAtLeast(actor rcx, minimum rdx) -> al
        .globl sim15_LevelAtLeast
        .globl sim15_sig_GetLevel
        .p2align 4
sim15_LevelAtLeast:
        mov qword ptr [rsp+8], rbx
        push rdi
        sub rsp, 0x20
        mov rbx, rcx
        mov rdi, rdx
        test rbx, rbx
        setnz al
sim15_sig_GetLevel:
        .byte 0x84,0xC0                         # test al, al
        .byte 0x74,0x24                         # jz no
        .byte 0x48,0x8B,0xCB                    # mov rcx, rbx
        call sim15_GetLevel
        .byte 0x0F,0xB7,0xC8                    # movzx ecx, ax
        .byte 0x48,0x8B,0xD7                    # mov rdx, rdi
        call sim_LevelAtLeast
        .byte 0x84,0xC0                         # test al, al
        .byte 0x74,0x0D                         # jz no
        .byte 0xB0,0x01                         # mov al, 1
        .byte 0x48,0x8B,0x5C,0x24,0x30          # mov rbx, [rsp+0x30]
        .byte 0x48,0x83,0xC4,0x20               # add rsp, 0x20
        .byte 0x5F                              # pop rdi
        .byte 0xC3                              # ret
        xor eax, eax
        mov rbx, qword ptr [rsp+0x30]
        add rsp, 0x20
        pop rdi
        ret

# ---------------------------------------------------------------------------------------------
# ModifyPerkCount(change cl, mode edx): mode 0 changes the player's perk count (the site the
# plugin replaces), any other mode a float pool.
        .globl sim15_ModifyPerkCount
        .globl sim15_sig_ModifyPerkPool
        .p2align 4
sim15_ModifyPerkCount:
        push rbx
        sub rsp, 0x20
        movsx ebx, cl
        SAVE_REGS SIM_SLOT_PERK_POOL
        test edx, edx
        jz .Lperk_site
        mov ecx, edx
        call sim_PerkFloatPool
sim15_sig_ModifyPerkPool:
        .byte 0x48,0x85,0xC0                    # test rax, rax
        .byte 0x74,0x33                         # jz done
        .byte 0x66,0x0F,0x6E,0xC3               # movd xmm0, ebx
        .byte 0x0F,0x5B,0xC0                    # cvtdq2ps xmm0, xmm0
        .byte 0xF3,0x0F,0x58,0x40,0x34          # addss xmm0, [rax+0x34]
        .byte 0xF3,0x0F,0x11,0x40,0x34          # movss [rax+0x34], xmm0
        .byte 0x48,0x83,0xC4,0x20               # add rsp, 0x20
        .byte 0x5B                              # pop rbx
        .byte 0xC3                              # ret
.Lperk_site:                                    # +0x1C: reached by a jump
        .byte 0x48,0x8B,0x15                    # mov rdx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x0F,0xB6,0x8A,0x01,0x0B,0x00,0x00 # movzx ecx, byte ptr [rdx+0xB01]
        .byte 0x8B,0xC1                         # mov eax, ecx
        .byte 0x03,0xC3                         # add eax, ebx
        .byte 0x78,0x08                         # js: never below 0
        .byte 0x02,0xCB                         # add cl, bl
        .byte 0x88,0x8A,0x01,0x0B,0x00,0x00     # mov [rdx+0xB01], cl
        .if . - sim15_sig_ModifyPerkPool - 0x38
        .error "perk site length"
        .endif
        CHECK_REGS SIM_SLOT_PERK_POOL, SIM_CALLEE_SAVED, "the perk-pool change behind ModifyPerkPool"
        add rsp, 0x20
        pop rbx
        ret

# ---------------------------------------------------------------------------------------------
# ImproveAttributeWhenLevelUp(level-up object rcx, v dl) -> rax: raises the chosen attribute by
# "iAVDhmsLevelUp"; for stamina also the carry weight by "fLevelUpCarryWeightMod".
        .globl sim15_ImproveAttributeWhenLevelUp
        .globl sim15_sig_ImproveAttributeWhenLevelUp
        .globl sim15_ImproveAttributeWhenLevelUp_CarryJump
        .p2align 4
sim15_ImproveAttributeWhenLevelUp:
        .byte 0x40,0x57                         # push rdi (two-byte form)
        .byte 0x48,0x83,0xEC,0x30               # sub rsp, 0x30
        mov qword ptr [rsp+0x40], rbx
        .org sim15_ImproveAttributeWhenLevelUp + 30, 0x90
sim15_sig_ImproveAttributeWhenLevelUp:
        .byte 0x0F,0xB6,0xDA                    # movzx ebx, dl
        .byte 0x48,0x8B,0xF9                    # mov rdi, rcx
        .byte 0x48,0x8B,0x15                    # mov rdx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x48,0x81,0xC2,0x28,0x01,0x00,0x00 # add rdx, 0x128
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_gameSettingCollection]
        RIPDISP sim_g_gameSettingCollection
        call sim_LevelUpReady
        .byte 0x84,0xC0                         # test al, al
        .byte 0x0F,0x84,0xBA,0x00,0x00,0x00     # jz leave
.Liawlu_jz_end:
        .byte 0x84,0xDB                         # test bl, bl
        .byte 0x0F,0x85,0xAA,0x00,0x00,0x00     # jnz no attribute step
.Liawlu_jnz_end:
        mov ecx, dword ptr [rdi+0x18]
        .byte 0x8B,0x15                         # mov edx, ["iAVDhmsLevelUp"]
        RIPDISP sim_gs_iAVDhmsLevelUp+8
        call sim_RaiseAttribute
        cmp dword ptr [rdi+0x18], 26
        .org sim15_ImproveAttributeWhenLevelUp + 0x9A, 0x90
sim15_ImproveAttributeWhenLevelUp_CarryJump:
        .byte 0x75, .Liawlu_carry_end - .Liawlu_carry  # +0x9A jne: carry weight for stamina only
.Liawlu_carry:
        .byte 0xF3,0x0F,0x10,0x05               # movss xmm0, ["fLevelUpCarryWeightMod"]
        RIPDISP sim_gs_fLevelUpCarryWeightMod+8
        call sim_RaiseCarryWeight
        nop
.Liawlu_carry_end:
        mov eax, 1
        jmp .Liawlu_leave
        .org .Liawlu_jnz_end + 0xAA, 0xCC
        xor eax, eax
        jmp .Liawlu_leave
        .org .Liawlu_jz_end + 0xBA - 1, 0xCC
        nop
.Liawlu_leave:
        mov rbx, qword ptr [rsp+0x40]
        add rsp, 0x30
        pop rdi
        ret

# ---------------------------------------------------------------------------------------------
# ImproveSkillLevel(player rcx, id edx, count r8d): at least one level, through the game's
# whole-level raise.
        .globl sim15_ImproveSkillLevel
        .p2align 4
sim15_ImproveSkillLevel:
        .byte 0x48,0x8B,0x89,0xB0,0x09,0x00,0x00 # mov rcx, [rcx+0x9B0]
        .byte 0xB8,0x01,0x00,0x00,0x00          # mov eax, 1
        .byte 0x44,0x3B,0xC0                    # cmp r8d, eax
        .byte 0x44,0x0F,0x42,0xC0               # cmovb r8d, eax
        .byte 0xE9                              # jmp the whole-level raise
        RIPDISP sim_RaiseSkillLevels

# ---------------------------------------------------------------------------------------------
# CalculateEnchantingCost(base xmm0, skill xmm1) -> xmm0:
# (1 - (skill * B) ^ S) * base ^ E * M with the four enchanting settings.
        .globl sim15_CalculateEnchantingCost
        .p2align 4
sim15_CalculateEnchantingCost:
        .byte 0x48,0x83,0xEC,0x48               # sub rsp, 0x48
        .byte 0x0F,0x29,0x74,0x24,0x30          # movaps [rsp+0x30], xmm6
        .byte 0x0F,0x29,0x7C,0x24,0x20          # movaps [rsp+0x20], xmm7
        .byte 0x0F,0x28,0xF8                    # movaps xmm7, xmm0
        .byte 0xF3,0x0F,0x10,0x05               # movss xmm0, ["fEnchantingSkillCostBase"]
        RIPDISP sim_gs_fEnchantingSkillCostBase+8
        .byte 0xF3,0x0F,0x59,0xC1               # mulss xmm0, xmm1
        .byte 0xF3,0x0F,0x10,0x0D               # movss xmm1, ["fEnchantingSkillCostScale"]
        RIPDISP sim_gs_fEnchantingSkillCostScale+8
        call sim_powf
        .byte 0xF3,0x0F,0x10,0x35               # movss xmm6, [1.0]
        RIPDISP .Lone
        .byte 0xF3,0x0F,0x10,0x0D               # movss xmm1, ["fEnchantingCostExponent"]
        RIPDISP sim_gs_fEnchantingCostExponent+8
        subss xmm6, xmm0
        movaps xmm0, xmm7
        call sim_powf
        mulss xmm0, dword ptr [rip + sim_gs_fEnchantingSkillCostMult + 8]
        mulss xmm0, xmm6
        movaps xmm6, xmmword ptr [rsp+0x30]
        movaps xmm7, xmmword ptr [rsp+0x20]
        add rsp, 0x48
        ret
        .p2align 2
.Lone:
        .float 1.0

# ---------------------------------------------------------------------------------------------
# Legendary skills. The fixed requirement of the game:
        .p2align 2
.Llegendary_requirement:
        .float 100.0

# ExecuteLegendarySkill(context rcx: +0x1C skill id) -> eax 1 when the skill was made legendary.
# Resets the base level to "fLegendarySkillResetValue" when the level meets the requirement.
        .globl sim15_ExecuteLegendarySkill
        .globl sim15_sig_ExecuteLegendarySkill
        .p2align 4
sim15_ExecuteLegendarySkill:
        push rsi
        push rdi
        sub rsp, 0x28
        mov rsi, rcx
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        add rcx, 0xB0
        mov rax, qword ptr [rcx]
        mov edx, dword ptr [rsi+0x1C]
        call qword ptr [rax+0x18]               # base value
        SAVE_REGS SIM_SLOT_EXECUTE_LEGENDARY
        comiss xmm0, dword ptr [rip + .Llegendary_requirement]
sim15_sig_ExecuteLegendarySkill:
        .byte 0x0F,0x82,0x85,0x00,0x00,0x00     # jb: below the requirement
.Lexec_jb_end:
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x48,0x81,0xC1,0xB0,0x00,0x00,0x00 # add rcx, 0xB0
        .byte 0x48,0x8B,0x01                    # mov rax, [rcx]
        .byte 0xF3,0x0F,0x10,0x15               # movss xmm2, ["fLegendarySkillResetValue"]
        RIPDISP sim_gs_fLegendarySkillResetValue+8
        .byte 0x8B,0x56,0x1C                    # mov edx, [rsi+0x1C]
        .byte 0xFF,0x50,0x20                    # call [rax+0x20]: set the base value
        .byte 0x48,0x8B,0x05                    # mov rax, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x8B,0x56,0x1C                    # mov edx, [rsi+0x1C]
        .byte 0x48,0x8B,0x88,0xB0,0x09,0x00,0x00 # mov rcx, [rax+0x9B0]
        CHECK_REGS SIM_SLOT_EXECUTE_LEGENDARY, SIM_CALLEE_SAVED, "ExecuteLegendarySkill behind its patch"
        call sim_LegendaryDone
        mov eax, 1
        jmp .Lexec_leave
        .org .Lexec_jb_end + 0x85 - 1, 0xCC
        nop
        xor eax, eax
.Lexec_leave:
        add rsp, 0x28
        pop rdi
        pop rsi
        ret

# MakeLegendary(id ecx, execute edx) -> eax: the skills menu's action: the requirement test,
# then (execute non-zero) ExecuteLegendarySkill.
        .globl sim15_MakeLegendary
        .globl sim15_sig_CheckConditionForLegendarySkill
        .p2align 4
sim15_MakeLegendary:
        push rbp
        push rbx
        push rdi
        push rsi
        push r15
        sub rsp, 0xA0
        lea rbp, [rsp+0xA0]
        mov esi, ecx
        mov dword ptr [rbp-0x10], edx
        .byte 0x48,0x8B,0x3D                    # mov rdi, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        mov rbx, qword ptr [rdi+0xB0]           # the owner's virtual table
        mov eax, esi
        SAVE_REGS SIM_SLOT_CHECK_LEGENDARY
sim15_sig_CheckConditionForLegendarySkill:
        .byte 0x8B,0xD0                         # mov edx, eax
        .byte 0x48,0x8D,0x8F,0xB0,0x00,0x00,0x00 # lea rcx, [rdi+0xB0]
        .byte 0xFF,0x53,0x18                    # call [rbx+0x18]: base value
        .byte 0x0F,0x2F,0x05                    # comiss xmm0, [requirement]
        RIPDISP .Llegendary_requirement
        .byte 0x0F,0x82,0x10,0x0A,0x00,0x00     # jb: requirement not met
.Lcheck_jb_end:
        .byte 0x45,0x33,0xFF                    # xor r15d, r15d
        .byte 0x4C,0x89,0x7D,0x80               # mov [rbp-0x80], r15
        .byte 0x44,0x89,0x7D,0x88               # mov [rbp-0x78], r15d
        .byte 0x45,0x33,0xC0                    # xor r8d, r8d
        .byte 0x48,0x8B,0x15                    # mov rdx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x48,0x8D,0x4D,0x80               # lea rcx, [rbp-0x80]: the action's context
        CHECK_REGS SIM_SLOT_CHECK_LEGENDARY, (SIM_CALLEE_SAVED & ~SIM_R15), "the legendary action behind CheckConditionForLegendarySkill"
        mov eax, 1
        cmp dword ptr [rbp-0x10], 0
        je .Lmake_leave
        mov qword ptr [rcx+0x10], r15
        mov qword ptr [rcx+0x18], r15
        mov dword ptr [rcx+0x1C], esi
        call sim15_ExecuteLegendarySkill
        jmp .Lmake_leave
        .org .Lcheck_jb_end + 0xA10 - 1, 0xCC
        nop
        CHECK_REGS SIM_SLOT_CHECK_LEGENDARY, SIM_CALLEE_SAVED, "the legendary action behind CheckConditionForLegendarySkill"
        xor eax, eax
.Lmake_leave:
        add rsp, 0xA0
        pop r15
        pop rsi
        pop rdi
        pop rbx
        pop rbp
        ret

# LegendaryButtonShown(id ecx) -> eax: the skills menu's test for the legendary button.
        .globl sim15_LegendaryButtonShown
        .globl sim15_sig_HideLegendaryButton
        .p2align 4
sim15_LegendaryButtonShown:
        push rbp
        push rsi
        push r12
        sub rsp, 0x100
        mov rbp, rsp
        mov esi, ecx
        xor r12d, r12d
        SAVE_REGS SIM_SLOT_LEGENDARY_BUTTON
sim15_sig_HideLegendaryButton:
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        .byte 0x48,0x81,0xC1,0xB0,0x00,0x00,0x00 # add rcx, 0xB0
        .byte 0x48,0x8B,0x01                    # mov rax, [rcx]
        .byte 0x8B,0xD6                         # mov edx, esi
        .byte 0xFF,0x50,0x18                    # call [rax+0x18]: base value
        .byte 0x0F,0x2F,0x05                    # comiss xmm0, [requirement]
        RIPDISP .Llegendary_requirement
        .byte 0x72,0x64                         # jb: no button
.Lhide_jb_end:
        .byte 0x48,0x8D,0x05                    # lea rax, [button text]
        RIPDISP .Llegendary_text
        .byte 0x48,0x89,0x85,0xC0,0x00,0x00,0x00 # mov [rbp+0xC0], rax
        .byte 0x4C,0x89,0x64,0x24,0x20          # mov [rsp+0x20], r12
        CHECK_REGS SIM_SLOT_LEGENDARY_BUTTON, SIM_CALLEE_SAVED, "the legendary button test behind HideLegendaryButton"
        mov eax, 1
        jmp .Lhide_leave
        .org .Lhide_jb_end + 0x64 - 1, 0xCC
        nop
        CHECK_REGS SIM_SLOT_LEGENDARY_BUTTON, SIM_CALLEE_SAVED, "the legendary button test behind HideLegendaryButton"
        xor eax, eax
.Lhide_leave:
        add rsp, 0x100
        pop r12
        pop rsi
        pop rbp
        ret
.Llegendary_text:
        .asciz "Legendary"

# ---------------------------------------------------------------------------------------------
# Code that is never run; it only holds the game's references to its two variables.
        .globl sim15_sig_thePlayer
        .globl sim15_sig_gameSettingCollection
        .p2align 4
        ret
sim15_sig_thePlayer:
        .byte 0xF6,0xC1,0x04, 0x74,0x65, 0x4C,0x8B,0xB7,0x18,0x01,0x00,0x00, 0x4D,0x85,0xF6
        .byte 0x74,0x59, 0x49,0x8B,0xD6
        .byte 0x48,0x8B,0x0D                    # mov rcx, [g_thePlayer]
        RIPDISP sim_g_thePlayer
        call sim15_GetLevel
        .byte 0x0F,0xB6,0xF0, 0x49,0x8D,0x4E,0x30, 0x84,0xC0, 0x74,0x16
        ret
        .p2align 4
sim15_sig_gameSettingCollection:
        .byte 0x74,0x1A, 0x8B,0x15
        .long 0
        .byte 0x48,0x8B,0xC8
        call sim_LevelUpReady
        .byte 0x48,0x8D,0x05
        RIPDISP .Llegendary_text
        .byte 0x48,0x89,0x03, 0xEB,0x02, 0x33,0xDB
        .byte 0x48,0x89,0x1D                    # mov [g_gameSettingCollection], rbx
        RIPDISP sim_g_gameSettingCollection
        .byte 0x48,0x83,0xC4,0x30
        ret
# --break-site ImprovePlayerSkillPoints+0x22B sends the call here: the same call, other bytes.
        .globl sim15_LevelExpDetour
        .p2align 4
sim15_LevelExpDetour:
        call sim15_GetLevelExpForSkillLevel
        jmp sim15_ImprovePlayerSkillPoints_LevelExpReturn

        .globl sim15_items_end
sim15_items_end:
