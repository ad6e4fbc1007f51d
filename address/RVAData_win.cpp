#include "address/RVAData.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "address/BytePattern.h"
#include "address/SignatureSet.h"
#include "common/IDebugLog.h"

namespace {

HMODULE g_scanModule = nullptr;  // null: the process's main module
bool g_rangeFixed = false;
ScanRange g_scanRange;
// Keys of the signatures that a set's pass over the range found nowhere in it.
std::set<uint64_t> g_absentKeys;

uintptr_t ScanImageBase() {
    return reinterpret_cast<uintptr_t>(g_scanModule ? g_scanModule : GetModuleHandleA(nullptr));
}

// The image's code as its PE header measures it: from the image base (headers included) to base
// + SizeOfCode, both ends included. A SizeOfCode reaching past the image is cut at the image's
// last byte, and no compare reads past the image either.
ScanRange ImageCodeRange(uintptr_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    uint64_t sizeOfCode = nt->OptionalHeader.SizeOfCode;
    const uint64_t sizeOfImage = nt->OptionalHeader.SizeOfImage;
    if (sizeOfImage && sizeOfCode >= sizeOfImage) sizeOfCode = sizeOfImage - 1;
    ScanRange range;
    range.begin = base;
    range.last = base + sizeOfCode;
    range.limit = base + sizeOfImage;
    return range;
}

const ScanRange& FixedScanRange() {
    if (!g_rangeFixed) {
        g_scanRange = ImageCodeRange(ScanImageBase());
        g_rangeFixed = true;
    }
    return g_scanRange;
}

// The rel32 of an instruction in the game's code. Code pages may not be readable everywhere, so
// the four bytes are opened for the read and given back their protection right after; when that
// fails the displacement counts as 0.
int32_t ReadDisplacement(uintptr_t address) {
    void* at = reinterpret_cast<void*>(address);
    DWORD oldProtect = 0;
    if (!VirtualProtect(at, sizeof(int32_t), PAGE_EXECUTE_READWRITE, &oldProtect)) return 0;
    int32_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    DWORD ignored = 0;
    VirtualProtect(at, sizeof(int32_t), oldProtect, &ignored);
    return value;
}

}  // namespace

void SetScanModuleForTests(HMODULE module) {
    g_scanModule = module;
    g_rangeFixed = false;
    g_absentKeys.clear();
}

void BytePattern::FindMatches(std::size_t maxCount) {
    if (m_done) return;
    if (g_absentKeys.count(m_key)) {
        m_done = true;
        return;
    }
    FindMatches(maxCount, FixedScanRange());
}

void ResolveSignatureSet(const std::vector<const char*>& signatures) {
    SignatureSet set;
    std::vector<uint64_t> keys;  // by index in the set
    for (const char* signature : signatures) {
        if (!signature) continue;
        const BytePattern pattern(signature);
        if (pattern.Done() || g_absentKeys.count(pattern.Key())) continue;
        bool listed = false;
        for (uint64_t key : keys) listed = listed || key == pattern.Key();
        if (listed) continue;
        set.Add(pattern);
        keys.push_back(pattern.Key());
    }
    if (keys.empty()) return;

    const std::vector<SetMatch> matches = set.Find(FixedScanRange());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (matches[i].found) {
            g_patternCache.emplace(keys[i], matches[i].address);
        } else {
            g_absentKeys.insert(keys[i]);
        }
    }
}

void ResolveRVAData(std::shared_ptr<RVAData> data) {
    const uintptr_t base = ScanImageBase();

#if !TALVANE_AE
    const auto known = data->runtimeOffsets.find(kTargetRuntimeVersion);
    if (known != data->runtimeOffsets.end()) {
        data->effectiveAddress = base + known->second;
        return;
    }
#endif

    if (!data->signature) {
        _MESSAGE("Warning: No signature and no addresses for runtime.");
#if !TALVANE_AE
        for (const auto& entry : data->runtimeOffsets) {
            _MESSAGE("Runtime version: %08X \tAddress: %08X", entry.first, entry.second);
        }
#endif
        return;
    }

    BytePattern pattern(data->signature);
    pattern.FindMatches(1);

    uintptr_t address = 0;
    if (!pattern.Matches().empty()) {
        address = pattern.Matches().front() + static_cast<intptr_t>(data->offset);
    }
    // Turns the address of an instruction into the address its RIP-relative operand names: the
    // displacement counts from the end of the instruction.
    if (address && data->dispOffset) {
        const uintptr_t at = address + static_cast<intptr_t>(data->dispOffset);
        // The displacement is part of the game's code: four bytes outside the image are not the
        // instruction the signature describes, and what they hold would give a made-up address.
        const ScanRange& image = FixedScanRange();
        if (at < image.begin || image.limit - image.begin < sizeof(int32_t) || at > image.limit - sizeof(int32_t)) {
            address = 0;
        } else {
            const int32_t disp = ReadDisplacement(at);
            address += static_cast<intptr_t>(disp) + static_cast<intptr_t>(data->instrLength);
        }
    }
    data->effectiveAddress = address;

    _MESSAGE("---");
#if TALVANE_AE
    _MESSAGE("name: %s sig: %s", data->name, data->signature);
#else
    _MESSAGE("sig: %s", data->signature);
#endif
    _MESSAGE("effective address: %p", reinterpret_cast<void*>(address));
    _MESSAGE("RVAScan: 0x%08X", static_cast<uint32_t>(address - base));
    _MESSAGE("---");
}
