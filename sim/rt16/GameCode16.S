# Skyrim SE 1.6.640 stand-in: the game code that the plugin locates and patches.
#
# This file is linked first, so that its code opens .text (behind the few bytes of the C
# run-time's start-up objects) and the whole layout lies between the image base and base +
# SizeOfCode where the plugin searches. Offsets inside the layout are held with .org (the
# assembler refuses a layout that outgrows them), and the bytes that make up a signature are
# spelled out with .byte so that the assembler cannot pick another encoding. Code between
# signature bytes is ordinary assembly.
#
# Calling convention: Windows x64. Every function keeps rsp 16-byte aligned in its body, so the
# plugin's stubs, which are entered by a jump, see the stack they expect.
#
# Around every mid-function patch site the code takes a register snapshot before the site and,
# behind the place the patch returns to, checks the registers it still needs (Contract.h): the
# ones a called rule keeps under the Windows x64 convention, rsp, and those a stub keeps for the
# game. Only what the game itself changes in between is left out.

#include "sim/common/Contract.h"

        .intel_syntax noprefix

        .text
        .p2align 4
        .globl sim16_layoutStart
sim16_layoutStart:

# ---------------------------------------------------------------------------------------------
# ImprovePlayerSkillPoints(record rcx, id edx, amount xmm2, r9, [rsp+0x28], [rsp+0x30], [rsp+0x38])
#
# The skill-experience grant. Per pass: read the base level, compare it with the fixed limit
# (the SkillCapPatch site), add the amount to the progress and level the skill up once when the
# progress reached the threshold, then add the character experience for the new level to the
# player's total (+0x2D7) and go round again with nothing more to add, so that a big grant
# levels up one level at a time and stops at the limit.
# ---------------------------------------------------------------------------------------------
        .set IPSP, 0x000
        .org IPSP
        .globl sim16_ImprovePlayerSkillPoints
sim16_ImprovePlayerSkillPoints:
        .byte 0x48,0x8B,0xC4                            # mov rax, rsp
        .byte 0x57                                      # push rdi
        .byte 0x41,0x54                                 # push r12
        .byte 0x41,0x55                                 # push r13
        .byte 0x41,0x56                                 # push r14
        .byte 0x41,0x57                                 # push r15
        .byte 0x48,0x81,0xEC,0x80,0x01,0x00,0x00        # sub rsp, 0x180
        .byte 0x48,0xC7,0x44,0x24,0x48,0xFE,0xFF,0xFF,0xFF  # mov qword ptr [rsp+0x48], -2
        .globl sim16_ipspBody
sim16_ipspBody:
        mov     [rax+0x10], rbx
        mov     [rax+0x18], rbp
        mov     [rax+0x20], rsi
        movaps  [rsp+0x160], xmm8
        movaps  [rsp+0x150], xmm9
        movaps  [rsp+0x140], xmm10
        mov     rdi, rcx                # skill-progress record
        mov     esi, edx                # actor-value id, kept in esi for the whole grant
        movaps  xmm9, xmm2              # the amount; later passes add nothing
        lea     ecx, [rsi-6]
        cmp     ecx, 17
        ja      .Lgrant_pass
        mov     rcx, r9                 # a skill's: the arguments after the amount, as received
        mov     edx, dword ptr [rax+0x28]
        movzx   r8d, byte ptr [rax+0x30]
        movzx   r9d, byte ptr [rax+0x38]
        call    sim_GrantArguments
.Lgrant_pass:
        SAVE_REGS SIM_SLOT_SKILL_CAP
        mov     edx, esi
        # SkillCapPatch signature: the player's base level of the skill. The displacement of the
        # first load is set at start-up (it must be 0x028Axxxx, see Game16.cpp).
        .globl sim16_skillCapSignature
sim16_skillCapSignature:
        .byte 0x48,0x8B,0x0D                            # mov rcx, [rip+disp32] (player)
        .globl sim16_skillCapPlayerDisp
sim16_skillCapPlayerDisp:
        .byte 0x00,0x00,0x8A,0x02
        .byte 0x48,0x81,0xC1,0xB8,0x00,0x00,0x00        # add rcx, 0xB8 (ActorValueOwner)
        .byte 0x48,0x8B,0x01                            # mov rax, [rcx]
        .byte 0xFF,0x50,0x18                            # call [rax+0x18] (base value; id back in ecx)
        .byte 0x44,0x0F,0x28,0xC0                       # movaps xmm8, xmm0
        .globl sim16_skillCapSite
sim16_skillCapSite:
        .byte 0xF3,0x44,0x0F,0x10,0x15                  # movss xmm10, [rip+limit]
        .long   sim16_skillLimit - (. + 4)
        # xmm8 takes the base level inside the signature, xmm10 the limit at the site.
        CHECK_REGS SIM_SLOT_SKILL_CAP, (SIM_CALLEE_SAVED & ~(SIM_XMM(8) | SIM_XMM(10))), "ImprovePlayerSkillPoints behind SkillCapPatch"
        comiss  xmm0, xmm10
        jae     .Lgrant_done
        mov     edx, ecx                # the id, carried across the limit load in ecx
        mov     rcx, rdi
        movaps  xmm2, xmm9
        lea     r9, [rsp+0x58]
        call    sim_SkillStep
        xorps   xmm9, xmm9
        test    eax, eax
        jz      .Lgrant_done
        movss   xmm0, dword ptr [rsp+0x58]
        call    sim_LevelExpForSkillLevel
        movaps  xmm1, xmm0              # character experience for the new skill level
        mov     rax, [rdi]              # skill data: the player's total comes first
        mov     rcx, rax
        SAVE_REGS SIM_SLOT_LEVEL_EXP
        jmp     .Lcredit
        .org IPSP+0x2D7, 0xCC
.Lcredit:
        .globl sim16_ipspCredit
sim16_ipspCredit:
        .byte 0xF3,0x0F,0x58,0x08                       # addss xmm1, dword ptr [rax]
        .byte 0xF3,0x0F,0x11,0x08                       # movss dword ptr [rax], xmm1
        .org IPSP+0x2DF
        # The stub keeps rax and rdx for the game.
        CHECK_REGS SIM_SLOT_LEVEL_EXP, (SIM_CALLEE_SAVED | SIM_RAX | SIM_RDX), "ImprovePlayerSkillPoints+0x2DF"
        jmp     .Lgrant_pass
.Lgrant_done:
        movaps  xmm8, [rsp+0x160]
        movaps  xmm9, [rsp+0x150]
        movaps  xmm10, [rsp+0x140]
        mov     rbx, [rsp+0x1B8]
        mov     rbp, [rsp+0x1C0]
        mov     rsi, [rsp+0x1C8]
        add     rsp, 0x180
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        ret

# ---------------------------------------------------------------------------------------------
# ImproveSkillLevel(player rcx, id edx, count r8d): the whole-level raise. Once per level it
# grants exactly what the skill lacks to its threshold, through the call that the plugin
# redirects (ImproveSkillLevel_Hook, at IPSP+0x488: E8 73 FB FF FF reaches IPSP).
# ---------------------------------------------------------------------------------------------
        .org IPSP+0x400, 0xCC
        .globl sim16_ImproveSkillLevel
sim16_ImproveSkillLevel:
        push    rbx
        push    rbp
        push    rsi
        push    rdi
        push    r12
        push    r13
        push    r14
        push    r15
        sub     rsp, 0x48
        mov     ebp, edx
        lea     eax, [rdx-6]
        cmp     eax, 17
        ja      .Lraise_done
        lea     ebx, [rax+rax*2]        # 3 * index: the skill's 12-byte entry counted in dwords
        mov     r15, [rcx+0x9B8]        # skill-progress record
        mov     rdi, [r15]              # skill data
        mov     eax, 1
        cmp     r8d, eax
        cmovb   r8d, eax                # a count of 0 raises one level
        mov     r14d, r8d
        lea     r12d, [r8-1]
        xor     esi, esi
        xor     r13d, r13d
        .org IPSP+0x460, 0x90
        .globl sim16_raiseLoop
sim16_raiseLoop:
        .byte 0xF3,0x0F,0x10,0x54,0x9F,0x10             # movss xmm2, [rdi+rbx*4+0x10] (threshold)
        .byte 0x41,0x3B,0xF4                            # cmp esi, r12d
        .byte 0xF3,0x0F,0x5C,0x54,0x9F,0x0C             # subss xmm2, [rdi+rbx*4+0xC] (progress)
        .byte 0x0F,0x92,0xC0                            # setb al (more levels follow)
        .byte 0x8B,0xD5                                 # mov edx, ebp
        .byte 0x88,0x44,0x24,0x30                       # mov [rsp+0x30], al
        .globl sim16_raiseXorR9
sim16_raiseXorR9:
        .byte 0x45,0x33,0xC9                            # xor r9d, r9d
        .byte 0x44,0x88,0x6C,0x24,0x28                  # mov [rsp+0x28], r13b
        .byte 0x49,0x8B,0xCF                            # mov rcx, r15
        .byte 0x44,0x89,0x6C,0x24,0x20                  # mov [rsp+0x20], r13d
        .org IPSP+0x488
        .globl sim16_raiseCall
sim16_raiseCall:
        .byte 0xE8,0x73,0xFB,0xFF,0xFF                  # call ImprovePlayerSkillPoints
        .byte 0xFF,0xC6                                 # inc esi
        .byte 0x41,0x3B,0xF6                            # cmp esi, r14d
        .byte 0x72,0xCC                                 # jb sim16_raiseLoop
.Lraise_done:
        add     rsp, 0x48
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbp
        pop     rbx
        ret

# ---------------------------------------------------------------------------------------------
# GetEffectiveSkillLevel(owner rcx, id edx): the current value through the owner's slot 0x08,
# limited to the fixed maximum (+0x2C) and to 0 for actor values flagged as skills.
# ---------------------------------------------------------------------------------------------
        .set GESL, 0x500
        .org GESL, 0xCC
        .globl sim16_GetEffectiveSkillLevel
sim16_GetEffectiveSkillLevel:
        .byte 0x40,0x53                                 # push rbx
        .byte 0x48,0x83,0xEC,0x20                       # sub rsp, 0x20
        .byte 0x48,0x8B,0x01                            # mov rax, [rcx]
        .byte 0x48,0x63,0xDA                            # movsxd rbx, edx
        .byte 0x8B,0xD3                                 # mov edx, ebx
        .byte 0xFF,0x50,0x08                            # call [rax+0x08] (current value)
        .byte 0x48,0x8B,0x05                            # mov rax, [rip+sim_avInfoTable]
        .long   sim_avInfoTable - (. + 4)
        .globl sim16_geslMovaps
sim16_geslMovaps:
        .byte 0x0F,0x28,0xC8                            # movaps xmm1, xmm0
        .byte 0x48,0x8B,0x4C,0xD8,0x08                  # mov rcx, [rax+rbx*8+8]
        .byte 0x8B,0x51,0x60                            # mov edx, [rcx+0x60]
        .byte 0x8B,0xC2                                 # mov eax, edx
        .byte 0xC1,0xE8,0x04                            # shr eax, 4
        .byte 0xA8,0x01                                 # test al, 1
        .byte 0x74,0x18                                 # je +0x44 (not limited)
        .org GESL+0x2C
        .globl sim16_geslClamp
sim16_geslClamp:
        .byte 0xF3,0x0F,0x5D,0x0D                       # minss xmm1, [rip+maximum]
        .long   sim16_skillMaximum - (. + 4)
        xorps   xmm0, xmm0
        maxss   xmm1, xmm0
        .org GESL+0x44, 0x90
        movaps  xmm0, xmm1
        add     rsp, 0x20
        pop     rbx
        ret

# ---------------------------------------------------------------------------------------------
# GetBaseActorValue(owner rcx, id edx): the base value from the owner's value map.
# ---------------------------------------------------------------------------------------------
        .set GBAV, 0x580
        .org GBAV, 0xCC
        .globl sim16_GetBaseActorValue
sim16_GetBaseActorValue:
        .byte 0x48,0x89,0x5C,0x24,0x18                  # mov [rsp+0x18], rbx
        .byte 0x48,0x89,0x74,0x24,0x20                  # mov [rsp+0x20], rsi
        .byte 0x57                                      # push rdi
        .byte 0x48,0x83,0xEC,0x30                       # sub rsp, 0x30
        .globl sim16_gbavMovsxd
sim16_gbavMovsxd:
        .byte 0x48,0x63,0xFA                            # movsxd rdi, edx
        .byte 0x48,0x8D,0xB1,0x50,0x01,0x00,0x00        # lea rsi, [rcx+0x150]
        .byte 0x48,0x8B,0xD9                            # mov rbx, rcx
        .byte 0x4C,0x8D,0x44,0x24,0x40                  # lea r8, [rsp+0x40]
        .byte 0x0F,0x57,0xC0                            # xorps xmm0, xmm0
        .byte 0x8B,0xD7                                 # mov edx, edi
        .byte 0x48,0x8B,0xCE                            # mov rcx, rsi
        movss   dword ptr [rsp+0x40], xmm0   # a value the map doesn't hold reads 0
        call    sim_FindBaseValue
        movss   xmm0, dword ptr [rsp+0x40]
        mov     rbx, [rsp+0x50]
        mov     rsi, [rsp+0x58]
        add     rsp, 0x30
        pop     rdi
        ret

# ---------------------------------------------------------------------------------------------
# ActorValueOwner slot 0x18 (base value). Like the game's, it hands the actor-value id back in
# ecx: the grant after the SkillCapPatch site relies on that.
# ---------------------------------------------------------------------------------------------
        .org 0x600, 0xCC
        .globl sim16_OwnerGetBase
sim16_OwnerGetBase:
        push    rbx
        sub     rsp, 0x20
        mov     ebx, edx
        call    sim16_GetBaseActorValue
        mov     ecx, ebx
        add     rsp, 0x20
        pop     rbx
        ret

# ---------------------------------------------------------------------------------------------
# ImproveAttributeWhenLevelUp(levelUp rcx, flag dl): raises the chosen attribute by
# "iAVDhmsLevelUp" and, for stamina only, the carry weight by "fLevelUpCarryWeightMod". The rel8
# of the jne at +0x9A skips the carry weight for health and magicka.
# ---------------------------------------------------------------------------------------------
        .set IAWLU, 0x700
        .org IAWLU, 0xCC
        .globl sim16_ImproveAttributeWhenLevelUp
sim16_ImproveAttributeWhenLevelUp:
        .byte 0x40,0x57                                 # push rdi
        .byte 0x48,0x83,0xEC,0x30                       # sub rsp, 0x30
        .byte 0x48,0xC7,0x44,0x24,0x20,0xFE,0xFF,0xFF,0xFF  # mov qword ptr [rsp+0x20], -2
        .byte 0x48,0x89,0x5C,0x24,0x40                  # mov [rsp+0x40], rbx
        .byte 0x48,0x89,0x74,0x24,0x48                  # mov [rsp+0x48], rsi
        .byte 0x48,0x89,0x6C,0x24,0x50                  # mov [rsp+0x50], rbp
        .org IAWLU+0x1E
        .byte 0x0F,0xB6,0xDA                            # movzx ebx, dl
        .byte 0x48,0x8B,0xF9                            # mov rdi, rcx
        .byte 0x48,0x8B,0x15                            # mov rdx, [rip+g_thePlayer]
        .long   sim_g_thePlayer - (. + 4)
        .globl sim16_iawluAddRdx
sim16_iawluAddRdx:
        .byte 0x48,0x81,0xC2,0x28,0x01,0x00,0x00        # add rdx, 0x128
        .byte 0x48,0x8B,0x0D                            # mov rcx, [rip+g_gameSettingCollection]
        .long   sim_g_gameSettingCollection - (. + 4)
        .byte 0xE8                                      # call sim_LevelUpReady
        .long   sim_LevelUpReady - (. + 4)
        .byte 0x84,0xC0                                 # test al, al
        .byte 0x0F,0x84,0xBA,0x00,0x00,0x00             # je +0x100 (not ready)
        .byte 0x84,0xDB                                 # test bl, bl
        .byte 0x0F,0x85,0xAA,0x00,0x00,0x00             # jne +0xF8 (flag set: nothing to raise)
        .org IAWLU+0x4E
        mov     edx, dword ptr [rip + sim_gs_iAVDhmsLevelUp + 8]
        mov     ecx, [rdi+0x18]
        call    sim_RaiseAttribute
        cmp     dword ptr [rdi+0x18], 26
        .org IAWLU+0x9A, 0x90
        .globl sim16_iawluCarryJump
sim16_iawluCarryJump:
        .byte 0x75, 0x24                                # jne +0xC0: carry weight only for stamina
        movss   xmm0, dword ptr [rip + sim_gs_fLevelUpCarryWeightMod + 8]
        call    sim_RaiseCarryWeight
        .org IAWLU+0xC0, 0x90
        nop                             # a jump one byte further lands on the same code
        mov     eax, 1
        jmp     .Liawlu_exit
        .org IAWLU+0xF8, 0xCC
        xor     eax, eax
        .org IAWLU+0x100, 0x90
.Liawlu_exit:
        mov     rbx, [rsp+0x40]
        mov     rsi, [rsp+0x48]
        mov     rbp, [rsp+0x50]
        add     rsp, 0x30
        pop     rdi
        ret

# ---------------------------------------------------------------------------------------------
# ModifyPerkPool(change cl): the perk-pool change. The player has no float pool, so the code
# falls to the site (+0x1C from the signature), which adds the change to the perk byte at
# player+0xB09 unless the sum is negative.
# ---------------------------------------------------------------------------------------------
        .set MPP, 0x880
        .org MPP, 0xCC
        .globl sim16_ModifyPerkPool
sim16_ModifyPerkPool:
        push    rdi
        sub     rsp, 0x20
        movsx   edi, cl
        xor     ecx, ecx
        SAVE_REGS SIM_SLOT_PERK_POOL
        call    sim_PerkFloatPool
        .globl sim16_perkSignature
sim16_perkSignature:
        .byte 0x48,0x85,0xC0                            # test rax, rax
        .byte 0x74,0x17                                 # je site
        .byte 0x66,0x0F,0x6E,0xC7                       # movd xmm0, edi
        .byte 0x0F,0x5B,0xC0                            # cvtdq2ps xmm0, xmm0
        .byte 0xF3,0x0F,0x58,0x40,0x34                  # addss xmm0, [rax+0x34]
        .byte 0xF3,0x0F,0x11,0x40,0x34                  # movss [rax+0x34], xmm0
        .byte 0x48,0x83,0xC4,0x20                       # add rsp, 0x20
        .byte 0x5F                                      # pop rdi
        .byte 0xC3                                      # ret
        .globl sim16_perkSite
sim16_perkSite:
        .byte 0x48,0x8B,0x15                            # mov rdx, [rip+g_thePlayer]
        .long   sim_g_thePlayer - (. + 4)
        .byte 0x0F,0xB6,0x8A,0x09,0x0B,0x00,0x00        # movzx ecx, byte ptr [rdx+0xB09]
        .byte 0x8B,0xC1                                 # mov eax, ecx
        .byte 0x03,0xC7                                 # add eax, edi
        .byte 0x78,0x09                                 # js over the store
        .globl sim16_perkAdd
sim16_perkAdd:
        .byte 0x40,0x02,0xCF                            # add cl, dil
        .byte 0x88,0x8A,0x09,0x0B,0x00,0x00             # mov [rdx+0xB09], cl
        CHECK_REGS SIM_SLOT_PERK_POOL, SIM_CALLEE_SAVED, "the perk-pool change behind ModifyPerkPool"
        add     rsp, 0x20
        pop     rdi
        ret

# ---------------------------------------------------------------------------------------------
# GetSkillCoefficients(id ecx, float* rdx, float* r8, float* r9, float* [rsp+0x28]) -> al
# ---------------------------------------------------------------------------------------------
        .set GSC, 0x900
        .org GSC, 0xCC
        .globl sim16_GetSkillCoefficients
sim16_GetSkillCoefficients:
        .byte 0x81,0xF9,0xA3,0x00,0x00,0x00             # cmp ecx, 0xA3
        .byte 0x77,0x52                                 # ja +0x5A
        .byte 0x48,0x8B,0x05                            # mov rax, [rip+sim_avInfoTable]
        .long   sim_avInfoTable - (. + 4)
        .byte 0x48,0x63,0xC9                            # movsxd rcx, ecx
        .byte 0x4C,0x8B,0x54,0xC8,0x08                  # mov r10, [rax+rcx*8+8]
        .byte 0x4D,0x85,0xD2                            # test r10, r10
        .byte 0x74,0x3E                                 # je +0x5A
        .byte 0x49,0x8B,0x82,0x08,0x01,0x00,0x00        # mov rax, [r10+0x108]
        .byte 0x48,0x85,0xC0                            # test rax, rax
        .byte 0x74,0x32                                 # je +0x5A
        movss   xmm0, dword ptr [rax]
        movss   dword ptr [rdx], xmm0
        movss   xmm0, dword ptr [rax+4]
        movss   dword ptr [r8], xmm0
        movss   xmm0, dword ptr [rax+8]
        movss   dword ptr [r9], xmm0
        movss   xmm0, dword ptr [rax+12]
        mov     rax, [rsp+0x28]
        movss   dword ptr [rax], xmm0
        mov     al, 1
        ret
        .org GSC+0x5A, 0xCC
        xor     al, al
        ret

# ---------------------------------------------------------------------------------------------
# Code that only the plugin reads: a use of g_thePlayer, of g_gameSettingCollection and a call
# of GetLevel, as the game has them elsewhere.
# ---------------------------------------------------------------------------------------------
        .org 0x980, 0xCC
        .globl sim16_playerUse
sim16_playerUse:
        .byte 0xF6,0xC1,0x04                            # test cl, 4
        .byte 0x74,0x65                                 # je
        .byte 0x49,0x8B,0xAF,0x18,0x01,0x00,0x00        # mov rbp, [r15+0x118]
        .byte 0x48,0x85,0xED                            # test rbp, rbp
        .byte 0x74,0x59                                 # je
        .byte 0x48,0x8B,0xD5                            # mov rdx, rbp
        .byte 0x48,0x8B,0x0D                            # mov rcx, [rip+g_thePlayer]
        .long   sim_g_thePlayer - (. + 4)
        ret

        .org 0x9C0, 0xCC
        .globl sim16_collectionUse
sim16_collectionUse:
        .byte 0xEB,0x02                                 # jmp +2
        .byte 0x33,0xFF                                 # xor edi, edi
        .byte 0x48,0x89,0x3D                            # mov [rip+g_gameSettingCollection], rdi
        .long   sim_g_gameSettingCollection - (. + 4)
        .byte 0x48,0x8B,0xC7                            # mov rax, rdi
        .byte 0x48,0x8B,0x5C,0x24,0x40                  # mov rbx, [rsp+0x40]
        .byte 0x48,0x83,0xC4,0x30                       # add rsp, 0x30
        .byte 0x5F                                      # pop rdi
        .byte 0xC3                                      # ret

        .org 0xA00, 0xCC
        .globl sim16_levelUse
sim16_levelUse:
        .byte 0x84,0xC0                                 # test al, al
        .byte 0x74,0x24                                 # je
        .byte 0x48,0x8B,0xCB                            # mov rcx, rbx
        .byte 0xE8                                      # call GetLevel
        .long   sim_GetLevel - (. + 4)
        .byte 0x0F,0xB7,0xC8                            # movzx ecx, ax
        .byte 0x48,0x8B,0xD7                            # mov rdx, rdi
        .byte 0xE8                                      # call sim_LevelAtLeast
        .long   sim_LevelAtLeast - (. + 4)
        .byte 0x84,0xC0                                 # test al, al
        .byte 0x74,0x0D                                 # je
        .byte 0xB0,0x01                                 # mov al, 1
        .byte 0x48,0x8B,0x5C,0x24,0x30                  # mov rbx, [rsp+0x30]
        .byte 0x48,0x83,0xC4,0x20                       # add rsp, 0x20
        .byte 0x5F                                      # pop rdi
        .byte 0xC3                                      # ret

        .org 0xA80, 0xCC
        .globl sim16_layoutEnd
sim16_layoutEnd:

        .section .rdata,"dr"
        .p2align 2
sim16_skillLimit:
        .float 100.0
sim16_skillMaximum:
        .float 100.0

# The SkillCapPatch load reaches its variable 0x028Axxxx bytes past the instruction; the game
# keeps a copy of the player pointer there, inside this block (placed at start-up).
        .bss
        .p2align 12
        .globl sim16_farBlock
sim16_farBlock:
        .space 0x03000000
        .globl sim16_farBlockEnd
sim16_farBlockEnd:
