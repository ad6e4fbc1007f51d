// How many window positions the signature set's filter hands on to the compare, on fixed slices
// of real code of two compilers (build/corpora, which make's set-up writes: Wine's DLLs built by
// GCC, and MSVC-built DLLs and an EXE from npm). Counted, not timed: a worse choice of windows
// fails here, and not only in the benchmark.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "address/BytePattern.h"
#include "address/SignatureSet.h"
#include "bench/ScanWorkload.h"

// The set is the same code in both variants: one of them runs this.
#if !TALVANE_AE

namespace {

// 64 slices of 64 KiB, spread evenly over the corpus: 4 MiB of its code.
bool ReadSlices(const std::string& path, std::vector<uint8_t>* image) {
    constexpr std::size_t kSlices = 64, kSlice = 64 << 10;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::size_t size = static_cast<std::size_t>(in.tellg());
    if (size < kSlices * kSlice) return false;
    image->resize(kSlices * kSlice);
    for (std::size_t k = 0; k < kSlices; ++k) {
        in.seekg(static_cast<std::streamoff>(k * ((size - kSlice) / (kSlices - 1))));
        in.read(reinterpret_cast<char*>(image->data() + k * kSlice), kSlice);
    }
    return static_cast<bool>(in);
}

}  // namespace

TEST(SignatureSetSelectivity, FewPositionsPassPerMiBOnCodeOfTwoCompilers) {
    // Upper limits of positions passed per MiB: the nibble paths (every mix of a bucket's nibbles
    // admitted) and the AVX-512 VBMI path (each byte told apart), both with windows of two bytes
    // and the byte after them.
    struct Case {
        const char* corpus;
        const char* build;
        double nibbles;
        double sixBits;
    } cases[] = {
        // About 1.5 times what the windows chosen from the image pass here.
        {"wine", "Talvane", 16, 16},
        {"wine", "TalvaneAE", 21, 4},
        {"msvc", "Talvane", 165, 91},
        {"msvc", "TalvaneAE", 55, 41},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(ReadSlices(std::string(TALVANE_CORPORA) + "/" + c.corpus + ".bin", &image))
            << "no corpus " << c.corpus << " in " << TALVANE_CORPORA << ": make test writes it (bench/code-image.sh)";
        std::vector<std::string> signatures;
        std::string error;
        ASSERT_TRUE(ReadAddressTable(TALVANE_SOURCE, c.build, &signatures, &error)) << error;
        SignatureSet set;
        for (const std::string& signature : signatures) set.Add(BytePattern(signature.c_str()));
        ScanRange range;
        range.begin = reinterpret_cast<uintptr_t>(image.data());
        range.limit = range.begin + image.size();
        range.last = range.limit - 1;

        uint64_t nibblePaths = UINT64_MAX;  // what the first nibble path passed
        for (ScanPath path : SupportedScanPaths()) {
            ScanStats stats;
            set.Find(range, path, &stats);
            ASSERT_EQ(stats.path, path);
            const double perMiB = static_cast<double>(stats.positionsPassed) / (image.size() / 1048576.0);
            std::printf(
                "%s, %s corpus, %-11s: %6.1f positions passed per MiB (windows of %zu bytes, %llu bytes sampled)\n",
                c.build, c.corpus, ScanPathName(path), perMiB, stats.windowBytes,
                static_cast<unsigned long long>(stats.sampledBytes));
            if (path == ScanPath::Avx512Vbmi) {
                EXPECT_LE(perMiB, c.sixBits) << c.build << " " << c.corpus;
                continue;
            }
            EXPECT_LE(perMiB, c.nibbles) << c.build << " " << c.corpus << " " << ScanPathName(path);
            // The nibble paths run one filter: they pass the same positions, but for those that
            // AVX-512BW compares plainly before its first aligned block.
            if (nibblePaths == UINT64_MAX) nibblePaths = stats.positionsPassed;
            if (path == ScanPath::Avx512Bw) {
                EXPECT_LE(stats.positionsPassed, nibblePaths) << c.build << " " << c.corpus;
                EXPECT_GE(stats.positionsPassed + 63, nibblePaths) << c.build << " " << c.corpus;
            } else {
                EXPECT_EQ(stats.positionsPassed, nibblePaths)
                    << c.build << " " << c.corpus << " " << ScanPathName(path);
            }
        }
    }
}

#endif
