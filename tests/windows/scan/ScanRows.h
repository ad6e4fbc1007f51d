// The address tables of both runtimes, row by row, and where each row must land in planted.S.
#pragma once
#include <cstdint>

extern "C" {
// C linkage keeps these names unmangled, so they can match plain assembly labels. As arrays of
// unknown size they give an address and no length; the length of a signature comes from its text
// in the rows below.
extern const uint8_t scan_sig_ae1[];
extern const uint8_t scan_sig_ae10[];
extern const uint8_t scan_sig_ae11[];
extern const uint8_t scan_sig_ae2[];
extern const uint8_t scan_sig_ae3[];
extern const uint8_t scan_sig_ae4[];
extern const uint8_t scan_sig_ae5[];
extern const uint8_t scan_sig_ae6[];
extern const uint8_t scan_sig_ae7[];
extern const uint8_t scan_sig_ae8[];
extern const uint8_t scan_sig_ae9[];
// The numbers follow the row order of kRuntime15Rows. There is no t10, t11 or t12: rows 10 to 12
// have the same signature text as rows 7 to 9 of the other table and share scan_sig_ae7,
// scan_sig_ae8 and scan_sig_ae9. One text resolves to one address, so a second planted copy could
// not be told apart.
extern const uint8_t scan_sig_t1[];
extern const uint8_t scan_sig_t13[];
extern const uint8_t scan_sig_t14[];
extern const uint8_t scan_sig_t15[];
extern const uint8_t scan_sig_t16[];
extern const uint8_t scan_sig_t17[];
extern const uint8_t scan_sig_t2[];
extern const uint8_t scan_sig_t3[];
extern const uint8_t scan_sig_t4[];
extern const uint8_t scan_sig_t5[];
extern const uint8_t scan_sig_t6[];
extern const uint8_t scan_sig_t7[];
extern const uint8_t scan_sig_t8[];
extern const uint8_t scan_sig_t9[];
// Target of the call inside scan_sig_ae9, expected by the GetLevel row of both tables.
extern const uint8_t scan_fn_GetLevel[];
// Targets of RIP-relative operands. Each is reached from the planted signature with the same
// suffix, so scan_sig_ae1 must hold a displacement that leads to scan_var_ae1.
extern const uint8_t scan_var_ae1[];
extern const uint8_t scan_var_ae2[];
extern const uint8_t scan_var_t1[];
extern const uint8_t scan_var_t2[];
}

// The first five fields are the input that scan_test.cpp copies into an RVAData record; the last
// two are the answer it checks. Rows are filled by position, so changing the field order means
// changing both tables.
struct ScanRow {
    const char* name;
    // Hex bytes separated by spaces, where ? stands for any byte. The text also identifies the
    // pattern in the resolver's cache, so rows with equal text share one match.
    const char* signature;
    // Signed distance from the first signature byte to the item, or to the instruction that refers
    // to it. It is negative where the signature begins after the item, as with -30 for
    // ImproveAttributeWhenLevelUp.
    int32_t offset;
    // Where the four-byte displacement starts within the instruction at planted + offset: 3 after
    // 48 8B 0D, 1 after the call opcode E8. Zero means there is no operand to follow, and the item
    // is planted + offset itself.
    int32_t dispOffset;
    // The displacement counts from the end of the instruction, so the target is planted + offset +
    // instrLength + displacement. With a match at 0x1000, offset 3, length 7 and displacement
    // 0x10, that is 0x101A. It is 0 in rows that follow no operand.
    int32_t instrLength;
    const uint8_t* planted;  // where the signature starts
    const uint8_t* expected;  // the item: planted + offset, or the operand it refers to
};

// scan_test.cpp picks rows 5 and 8 by index and expects 11 in all, so a new or moved row needs
// changes there. In the g_thePlayer row the signature is 23 bytes long and ends with the opcode at
// offset 20, so the displacement is read from the four bytes just behind it.
// ImproveSkillLevel_Hook also lands on an E8 call, but with dispOffset 0 the item is the call
// instruction, not its target as for GetLevel.
inline const ScanRow kRuntime16Rows[] = {
    {"g_thePlayer",
     "F6 C1 04 74 65 49 8B AF 18 01 00 00 48 85 ED 74 59 48 8B D5 48 8B 0D",
     20, 3, 7, scan_sig_ae1, scan_var_ae1},
    {"g_gameSettingCollection",
     "EB 02 33 FF 48 89 3D ? ? ? ? 48 8B C7 48 8B 5C ? ? 48 83 C4 30 5F C3",
     4, 3, 7, scan_sig_ae2, scan_var_ae2},
    {"kHook_ModifyPerkPool_Ent",
     "48 85 C0 74 ? 66 0F 6E ? 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 ? C3 48 8B 15 ? ? ? ? 0F B6 8A 09 0B 00 00 8B C1 03 ? 78",
     28, 0, 0, scan_sig_ae3, scan_sig_ae3 + (28)},
    {"kHook_SkillCapPatch_Ent",
     "48 8B 0D ? ? 8A 02 48 81 C1 B8 00 00 00 48 8B 01 FF 50 18 44 0F 28 C0",
     24, 0, 0, scan_sig_ae4, scan_sig_ae4 + (24)},
    {"ImproveSkillLevel_Hook",
     "F3 0F 10 54 9F 10 41 3B F4 F3 0F 5C 54 9F 0C 0F 92 C0 8B D5 88 44 24 30 45 33 C9 44 88 6C 24 28 49 8B CF 44 89 6C 24 20 E8 73 FB FF FF FF C6 41 3B F6 72 CC",
     40, 0, 0, scan_sig_ae5, scan_sig_ae5 + (40)},
    {"ImprovePlayerSkillPoints",
     "48 8B C4 57 41 54 41 55 41 56 41 57 48 81 EC 80 01 00 00 48 C7 44 24 48 FE FF FF FF",
     0, 0, 0, scan_sig_ae6, scan_sig_ae6 + (0)},
    {"ImproveAttributeWhenLevelUp",
     "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 00 00 84 DB 0F 85 AA 00 00 00",
     -30, 0, 0, scan_sig_ae7, scan_sig_ae7 + (-30)},
    {"GetSkillCoefficients",
     "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 85 C0 74 32",
     0, 0, 0, scan_sig_ae8, scan_sig_ae8 + (0)},
    {"GetLevel",
     "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 20 5F C3",
     7, 1, 5, scan_sig_ae9, scan_fn_GetLevel},
    {"GetBaseActorValue",
     "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 FA 48 8D B1 50 01 00 00 48 8B D9 4C 8D 44 24 40 0F 57 C0 8B D7 48 8B CE",
     0, 0, 0, scan_sig_ae10, scan_sig_ae10 + (0)},
    {"GetEffectiveSkillLevel",
     "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 0F 28 C8 48 8B 4C D8 08 8B 51 60 8B C2 C1 E8 04 A8 01 74 18 F3 0F 5D 0D",
     0, 0, 0, scan_sig_ae11, scan_sig_ae11 + (0)},
};
// scan_test.cpp expects 17 rows here and uses rows 0 and 8 by index. Names shared with the other
// table do not imply shared bytes: g_gameSettingCollection has its store instruction at offset 30
// here and at 4 there. For rows with a negative offset, the expected address lies before the
// planted label, for example 44 bytes before scan_sig_t14.
inline const ScanRow kRuntime15Rows[] = {
    {"g_thePlayer",
     "F6 C1 04 74 65 4C 8B B7 18 01 00 00 4D 85 F6 74 59 49 8B D6 48 8B 0D ? ? ? ? E8 ? ? ? ? 0F B6 F0 49 8D 4E 30 84 C0 74 16",
     20, 3, 7, scan_sig_t1, scan_var_t1},
    {"g_gameSettingCollection",
     "74 1A 8B 15 ? ? ? ? 48 8B C8 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 EB 02 33 DB 48 89 1D ? ? ? ? 48 83 C4 30",
     30, 3, 7, scan_sig_t2, scan_var_t2},
    {"kHook_ModifyPerkPool_Ent",
     "48 85 C0 74 33 66 0F 6E C3 0F 5B C0 F3 0F 58 40 34 F3 0F 11 40 34 48 83 C4 20 5B C3 48 8B 15 ? ? ? ? 0F B6 8A 01 0B 00 00 8B C1 03 C3 78 08 02 CB 88 8A 01 0B 00 00",
     28, 0, 0, scan_sig_t3, scan_sig_t3 + (28)},
    {"kHook_SkillCapPatch_Ent",
     "48 81 C1 B0 00 00 00 41 0F 29 73 D8 45 0F 29 43 B8 48 8B 01 FF 50 18 F3 44 0F 10 ? ? ? ? 00 0F 28 F0 41 0F 2F F0 0F 83 74 02 00 00 48 8D 44 24 3C",
     23, 0, 0, scan_sig_t4, scan_sig_t4 + (23)},
    {"kHook_ExecuteLegendarySkill_Ent",
     "0F 82 85 00 00 00 48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 F3 0F 10 15 ? ? ? ? 8B 56 1C FF 50 20 48 8B 05 ? ? ? ? 8B 56 1C 48 8B 88 B0 09 00 00",
     0, 0, 0, scan_sig_t5, scan_sig_t5 + (0)},
    {"kHook_CheckConditionForLegendarySkill_Ent",
     "8B D0 48 8D 8F B0 00 00 00 FF 53 18 0F 2F 05 ? ? ? ? 0F 82 10 0A 00 00 45 33 FF 4C 89 7D 80 44 89 7D 88 45 33 C0 48 8B 15 ? ? ? ? 48 8D 4D 80",
     0, 0, 0, scan_sig_t6, scan_sig_t6 + (0)},
    {"kHook_HideLegendaryButton_Ent",
     "48 8B 0D ? ? ? ? 48 81 C1 B0 00 00 00 48 8B 01 8B D6 FF 50 18 0F 2F 05 ? ? ? ? 72 64 48 8D 05 ? ? ? ? 48 89 85 C0 00 00 00 4C 89 64 24 20",
     0, 0, 0, scan_sig_t7, scan_sig_t7 + (0)},
    {"ImproveSkillLevel",
     "48 8B 89 B0 09 00 00 B8 01 00 00 00 44 3B C0 44 0F 42 C0 E9 ? ? ? ?",
     0, 0, 0, scan_sig_t8, scan_sig_t8 + (0)},
    {"ImprovePlayerSkillPoints",
     "4C 8B DC 55 56 41 56 48 81 EC 60 01 00 00 8D 42 FA 41 0F 29 7B C8 49 8B E9 0F 28 FA 8B F2 4C 8B F1 83 F8 11 0F 87 B9 02 00 00",
     0, 0, 0, scan_sig_t9, scan_sig_t9 + (0)},
    {"ImproveAttributeWhenLevelUp",
     "0F B6 DA 48 8B F9 48 8B 15 ? ? ? ? 48 81 C2 28 01 00 00 48 8B 0D ? ? ? ? E8 ? ? ? ? 84 C0 0F 84 BA 00 00 00 84 DB 0F 85 AA 00 00 00",
     -30, 0, 0, scan_sig_ae7, scan_sig_ae7 + (-30)},
    {"GetSkillCoefficients",
     "81 F9 A3 00 00 00 77 52 48 8B 05 ? ? ? ? 48 63 C9 4C 8B 54 C8 08 4D 85 D2 74 3E 49 8B 82 08 01 00 00 48 85 C0 74 32",
     0, 0, 0, scan_sig_ae8, scan_sig_ae8 + (0)},
    {"GetLevel",
     "84 C0 74 24 48 8B CB E8 ? ? ? ? 0F B7 C8 48 8B D7 E8 ? ? ? ? 84 C0 74 0D B0 01 48 8B 5C 24 30 48 83 C4 20 5F C3",
     7, 1, 5, scan_sig_ae9, scan_fn_GetLevel},
    {"GetLevelExpForSkillLevel",
     "F3 0F 58 D3 0F 28 E0 0F 29 34 24 0F 57 F6 0F 28 CA F3 0F 58 CB F3 0F 59 CA F3 0F 59 CD F3 0F 2C C1 66 0F 6E C0 0F 5B C0 F3 0F 5C C8 0F 2F CE 73 04 F3 0F 5C C3",
     -23, 0, 0, scan_sig_t13, scan_sig_t13 + (-23)},
    {"GetCurrentActorValue",
     "4C 8B 44 F8 08 41 8B 40 60 C1 E8 12 A8 01 74 38 48 8B 49 40 48 85 C9 74 2F 48 83 79 50 00 74 28 40 B5 01 0F 57 C0 F3 0F 11 44 24 78 4C 8D 44 24 78 8B D7",
     -44, 0, 0, scan_sig_t14, scan_sig_t14 + (-44)},
    {"GetBaseActorValue",
     "48 89 5C 24 18 48 89 74 24 20 57 48 83 EC 30 48 63 DA 4C 8D 44 24 40 48 8B F9 0F 57 C0 8B D3 F3 0F 11 44 24 40 48 81 C1 50 01 00 00 E8 ? ? ? ? 84 C0 0F 85 DE 00 00 00",
     0, 0, 0, scan_sig_t15, scan_sig_t15 + (0)},
    {"CalculateEnchantingCost",
     "48 83 EC 48 0F 29 74 24 30 0F 29 7C 24 20 0F 28 F8 F3 0F 10 05 ? ? ? ? F3 0F 59 C1 F3 0F 10 0D ? ? ? ? E8 ? ? ? ? F3 0F 10 35 ? ? ? ? F3 0F 10 0D ? ? ? ?",
     0, 0, 0, scan_sig_t16, scan_sig_t16 + (0)},
    {"GetEffectiveSkillLevel",
     "40 53 48 83 EC 20 48 8B 01 48 63 DA 8B D3 FF 50 08 48 8B 05 ? ? ? ? 48 8B 4C D8 08 8B 51 60 8B C2 C1 E8 04 A8 01 74 1E F3 0F 10 0D ? ? ? ? 0F 2F C1 73 44 0F 57 D2 0F 2F C2 73 3F",
     0, 0, 0, scan_sig_t17, scan_sig_t17 + (0)},
};
