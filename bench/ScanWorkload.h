#pragma once
// The scan benchmark's workload, the same natively and under Wine: tens of MiB of real x86-64
// code (one corpus of bench/code-image.sh) with this build's signatures planted in the last tenth,
// and the four ways to read it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address/BytePattern.h"
#include "address/SignatureSet.h"

struct ScanWorkload {
    std::vector<uint8_t> image;
    ScanRange range;
    std::vector<std::string> signatures;  // the address table of this build, in its order
    std::vector<uintptr_t> planted;       // where each one was planted
};

// The signatures of a build's address table ("Talvane" or "TalvaneAE"), read from the source of
// its runtime file in sourceDir; false with the reason in error when the table is not as expected.
bool ReadAddressTable(const std::string& sourceDir, const std::string& build, std::vector<std::string>* signatures,
                      std::string* error);

// Reads the code image and this build's address table (from the source of its runtime file in
// sourceDir), checks that no signature occurs in the image by chance, and plants them. On
// failure, returns false with the reason in error.
bool LoadScanWorkload(const std::string& imagePath, const std::string& sourceDir, ScanWorkload* workload,
                      std::string* error);

// The first match of every signature: one byte-by-byte walk each, today's rarest-byte search
// each, and one pass of the signature set.
std::vector<uintptr_t> ByteWalkAll(const ScanWorkload& workload);
std::vector<uintptr_t> PerSignatureAll(const ScanWorkload& workload);
std::vector<uintptr_t> OnePassAll(const ScanWorkload& workload, ScanPath path, ScanStats* stats = nullptr);

// One plain read of the whole image with the widest vectors the machine has: the bandwidth of one
// thread. The result only keeps the reads from being dropped.
uint64_t ReadPass(const ScanWorkload& workload);

// Whether a variant's answers are the planted addresses; otherwise names the first that differs.
bool SameAsPlanted(const ScanWorkload& workload, const std::vector<uintptr_t>& found, const char* variant,
                   std::string* error);

// Positions the filter passed per MiB of the image on a path (counted, for the closing lines).
double PassedPerMiB(const ScanWorkload& workload, ScanPath path);

// One closing line for a path, from the fastest times of one run (the same unit for all three),
// with the targets and whether each was met. Every line starts with "scan:".
void PrintScanSummary(const std::string& corpus, const char* where, ScanPath path, double byteWalk, double onePass,
                      double readPass, double passedPerMiB);

#if TALVANE_AE
constexpr const char kScanBuild[] = "TalvaneAE";
constexpr std::size_t kScanSignatureCount = 11;
#else
constexpr const char kScanBuild[] = "Talvane";
constexpr std::size_t kScanSignatureCount = 17;
#endif
