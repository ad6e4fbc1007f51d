/*
 * Turns a table of byte signatures into game addresses, compares the bytes at each patch site with
 * what the patch list expects, and supplies the pieces that stubs are built from. A runtime calls
 * LocateAll first, because the patches' expected sites are computed from the items it assigns.
 * AllSitesAsExpected then only reads, and the installers run after it has passed. The level-up
 * attribute patch lives here because both runtimes put it in their lists.
 */
#include "Hook_SkillPatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "address/GameItems.h"
#include "address/PatchOwner.h"
#include "address/RVAData.h"
#include "common/IDebugLog.h"
#include "rules/Rules.h"

namespace hooks {

namespace {

std::string Hex(const uint8_t* bytes, std::size_t len) {
    std::string text;
    // Room for the longest piece: a space, two hex digits and the terminating null.
    char byte[4];
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof(byte), i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}

bool Matches(const Expect& e) {
    // Reads game memory directly, so the base must already be a resolved address.
    return std::memcmp(reinterpret_cast<const void*>(e.base + e.offset), e.bytes.data(), e.bytes.size()) == 0;
}

void LogMismatch(const Expect& e) {
    const auto* found = reinterpret_cast<const uint8_t*>(e.base + e.offset);
    // Where another plugin got there first, the player learns which one.
    const std::string owner = PatchOwner(e.base + e.offset);
    const std::string changedBy = owner.empty() ? "" : ", changed by " + owner;
    _MESSAGE("%s+0x%X holds %s, not %s%s: %s", e.item, e.offset, Hex(found, e.bytes.size()).c_str(),
             Hex(e.bytes.data(), e.bytes.size()).c_str(), changedBy.c_str(), kInactive);
}

}  // namespace

MissingItems LocateAll(const TableRow* rows, std::size_t count) {
    std::vector<const char*> signatures;
    for (std::size_t i = 0; i < count; ++i) signatures.push_back(rows[i].signature);
    ResolveSignatureSet(signatures);

    MissingItems missing;
    for (std::size_t i = 0; i < count; ++i) {
        const TableRow& row = rows[i];
        auto data = std::make_shared<RVAData>();
#if TALVANE_AE
        data->name = row.name;
#endif
        data->signature = row.signature;
        data->offset = row.offset;
        data->dispOffset = row.dispOffset;
        data->instrLength = row.instrLength;
        ResolveRVAData(data);
        // Assign comes before after(), which reads the item just stored. Both run even when the
        // address is zero, so a row's after() must cope with an item that was not found.
        row.assign(data->effectiveAddress);
        if (!data->effectiveAddress) missing.push_back(row.name);
        if (row.after) row.after();
    }
    return missing;
}

void ReturnJump(Xbyak::CodeGenerator& code, uintptr_t address) {
    Xbyak::Label retnLabel;
    // Jumping through memory leaves every register and the flags intact; the legendary stubs rely
    // on this to carry their cmp result back to the game's jb.
    code.jmp(code.ptr[code.rip + retnLabel]);
    code.L(retnLabel);
    code.dq(address);
}

// The list's length decides how much is overwritten: {0x90, 0x90} replaces exactly a two-byte jae.
void PatchBytes(uintptr_t site, std::initializer_list<uint8_t> bytes) {
    WriteCodeBytes(site, bytes.begin(), bytes.size());
}

bool AllSitesAsExpected(const std::vector<Patch>& patches) {
    bool ok = true;
    for (const Patch& patch : patches) {
        for (const Expect& e : patch.expects) {
            // A mismatch does not end the loop, so one run logs every differing site.
            if (!Matches(e)) {
                if (e.report) IDebugLog::ReportAssertion(kReportFile, e.reportLine, e.report);
                LogMismatch(e);
                ok = false;
            }
        }
    }
    return ok;
}

Patch AttributeLevelUpPatch() {
    return {{{"ImproveAttributeWhenLevelUp", ImproveAttributeWhenLevelUp.GetUIntPtr(), 0,
              {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30}}},  // push rdi; sub rsp, 0x30
            [] {
                struct ImproveAttributeWhenLevelUp_Code : Xbyak::CodeGenerator {
                    ImproveAttributeWhenLevelUp_Code(void* buf, std::size_t size) : CodeGenerator(size, buf) {
                        push(rdi);
                        sub(rsp, 0x30);
                        // The two replayed instructions take 2 + 4 bytes, so the game's code
                        // resumes at +6.
                        ReturnJump(*this, ImproveAttributeWhenLevelUp.GetUIntPtr() + 6);
                    }
                };
                BuildStub<ImproveAttributeWhenLevelUp_Code>(g_codegenBuffer, [](uintptr_t stub) {
                    // Set before the jump is written, so the hook has an entry to call as soon as
                    // it can be reached.
                    ImproveAttributeWhenLevelUp_Unpatched = reinterpret_cast<ImproveAttributeWhenLevelUp_t>(stub);
                    g_gameTrampoline.WriteJumpViaSlot(ImproveAttributeWhenLevelUp.GetUIntPtr(),
                                                      reinterpret_cast<uintptr_t>(&ImproveAttributeWhenLevelUp_Hook));
                });
                PatchBytes(ImproveAttributeWhenLevelUp.GetUIntPtr() + 0x9B, {0x00});
            }};
}

}  // namespace hooks
