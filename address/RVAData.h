#pragma once
// One game item to locate by signature, and the resolution that fills in its address.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#if !TALVANE_AE
// The game runtime this build serves, packed as major << 24 | minor << 16 | build << 4 (1.5.97).
constexpr uint32_t kTargetRuntimeVersion = 0x01050610;
#endif

// Describes one item and receives its result. Created for one item, resolved, read and dropped.
struct RVAData {
#if TALVANE_AE
    const char* name = nullptr;  // for the log only
#else
    // Known offsets from the game image base, by packed runtime version. An entry for this
    // build's runtime wins over the signature.
    std::unordered_map<uint32_t, uint32_t> runtimeOffsets;
#endif
    const char* signature = nullptr;  // may be null
    uint64_t effectiveAddress = 0;    // 0 until resolved, and when not found
    int32_t offset = 0;               // added to the match (may be negative)
    int32_t dispOffset = 0;           // 0, or the distance to a rel32 displacement to follow
    int32_t instrLength = 0;          // length of the instruction that owns that displacement
};

// Fills data->effectiveAddress from the record's runtime table or signature and logs the result.
// Windows only: it searches the game's main image.
void ResolveRVAData(std::shared_ptr<RVAData> data);

// Searches the game's main image once for every signature of a table (null ones skipped) that
// g_patternCache does not answer yet, and records each first match there, so that ResolveRVAData
// then finds it without a search of its own. A signature that the pass does not find is not
// searched for again. Logs nothing. Windows only.
void ResolveSignatureSet(const std::vector<const char*>& signatures);

#ifdef _WIN32
// Tests only: search in (and measure offsets from) another image than the process's main module.
// Takes effect from the next search on; null goes back to the main module.
void SetScanModuleForTests(HMODULE module);
#endif
