// The one-pass signature set against the byte-by-byte walk, on every filter path this machine
// runs: the widest one and the narrower ones that other players' machines take. Built natively
// (under the sanitizers) and for Windows (under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "address/BytePattern.h"
#include "address/SignatureSet.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes, const std::string& mask) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (mask[i] == '?') {
            text += "? ";
        } else {
            text += hex[bytes[i] >> 4];
            text += hex[bytes[i] & 15];
            text += ' ';
        }
    }
    return text;
}

// Every pattern of the set, on every path, finds what the walk finds.
void ExpectSameAsWalk(const std::vector<std::string>& texts, const ScanRange& range, const std::string& what) {
    std::vector<BytePattern> patterns;
    SignatureSet set;
    for (const std::string& text : texts) {
        patterns.emplace_back(text.c_str(), text.size());
        set.Add(patterns.back());
    }
    for (ScanPath path : SupportedScanPaths()) {
        ScanStats stats;
        const std::vector<SetMatch> found = set.Find(range, path, &stats);
        ASSERT_EQ(stats.path, path);
        ASSERT_EQ(found.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            uintptr_t walked = 0;
            const bool expected = WalkFirstMatch(patterns[i], range, &walked);
            ASSERT_EQ(found[i].found, expected) << what << " " << ScanPathName(path) << " [" << texts[i] << "]";
            if (expected) {
                ASSERT_EQ(found[i].address - range.begin, walked - range.begin)
                    << what << " " << ScanPathName(path) << " [" << texts[i] << "]";
            }
        }
    }
}

}  // namespace

TEST(SignatureSet, FindsWhatTheByteWalkFindsOnRandomImages) {
    std::string paths;
    for (ScanPath path : SupportedScanPaths()) paths += std::string(" ") + ScanPathName(path);
    std::printf("filter paths compared with the walk:%s\n", paths.c_str());
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        // Few distinct byte values make partial, overlapping and repeated matches common; the
        // heap block ends at the limit, so a read past it is a sanitizer report.
        const std::size_t size = 1 + rng() % 700;
        const int alphabet = 2 + rng() % 6;
        std::vector<uint8_t> image(size);
        for (auto& b : image) b = static_cast<uint8_t>(0x40 + 0x11 * (rng() % alphabet));
        ScanRange range;
        range.begin = reinterpret_cast<uintptr_t>(image.data()) + rng() % (1 + size / 8);
        range.limit = reinterpret_cast<uintptr_t>(image.data()) + size;
        range.last = range.limit - 1 - rng() % (1 + (range.limit - range.begin) / 4);

        std::vector<std::string> texts;
        const int count = 1 + rng() % 24;
        for (int n = 0; n < count; ++n) {
            const int kind = rng() % 8;
            const std::size_t length = kind == 7 ? 33 + rng() % 60 : rng() % 12;  // some longer than a vector
            std::vector<uint8_t> bytes(length);
            std::string mask(length, 'x');
            // Most are cut from the image (often at the range's first or last start), the rest
            // are random; each byte may become a wildcard.
            std::size_t from = rng() % size;
            if (kind == 1) from = range.begin - reinterpret_cast<uintptr_t>(image.data());
            if (kind == 2) from = range.last - reinterpret_cast<uintptr_t>(image.data());
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = (kind != 3 && from + i < size) ? image[from + i]
                                                          : static_cast<uint8_t>(0x40 + 0x11 * (rng() % alphabet));
                if (rng() % 5 == 0 || kind == 4) mask[i] = '?';
            }
            texts.push_back(Text(bytes, mask));
            // The same window with another tail, and a pattern twice: buckets shared and emptied.
            if (kind == 5 && length > 3) {
                bytes.back() ^= 0x11;
                texts.push_back(Text(bytes, mask));
            }
            if (kind == 6) texts.push_back(texts.back());
        }
        ExpectSameAsWalk(texts, range, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(SignatureSet, LongImagesAcrossManySteps) {
    // Code-like bytes over several thousand steps, with the patterns cut from the last tenth and
    // from right before the limit, where the vector steps end and the plain tail begins.
    std::mt19937 rng(7);
    const uint8_t common[] = {0x00, 0x48, 0x8B, 0x89, 0xFF, 0x24, 0x0F, 0x4C, 0x8D, 0x90, 0xE8, 0xC3};
    std::vector<uint8_t> image(300000);
    for (auto& b : image) b = rng() % 4 ? common[rng() % sizeof(common)] : static_cast<uint8_t>(rng());
    ScanRange range;
    range.begin = reinterpret_cast<uintptr_t>(image.data());
    range.limit = range.begin + image.size();
    range.last = range.limit - 1;
    std::vector<std::string> texts;
    for (std::size_t length : {3u, 8u, 17u, 40u, 64u}) {
        for (std::size_t from : {image.size() - image.size() / 10, image.size() - length - 1, image.size() - length,
                                 image.size() - 70}) {
            std::vector<uint8_t> bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                                       image.begin() + static_cast<std::ptrdiff_t>(from + length));
            std::string mask(length, 'x');
            for (std::size_t i = 1; i < length; i += 5) mask[i] = '?';
            texts.push_back(Text(bytes, mask));
        }
    }
    texts.push_back("D6 6F 9A 31 E4 C7 02 5B");  // nowhere: the pass runs to the end
    ExpectSameAsWalk(texts, range, "long image");
}

TEST(SignatureSet, EdgesOfTheRange) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;  // the range covers it all; the limit is its end
        std::size_t lastFromEnd;     // how far before the image's last byte the range's last start lies
        const char* text;
        long expected;  // offset of the first match, -1 for none
    } cases[] = {
        {"match at the first start", {0x9C, 0x3E, 0x71, 0, 0, 0}, 0, "9C 3E 71", 0},
        {"match at the last start, compare past it", {0, 0, 0, 0x9C, 0x3E, 0x71}, 2, "9C 3E 71", 3},
        {"a start past the last is not taken", {0, 0, 0, 0, 0x9C, 0x3E, 0x71}, 3, "9C 3E 71", -1},
        {"a compare may not reach the limit", {0, 0, 0, 0, 0x9C, 0x3E}, 0, "9C 3E 71", -1},
        {"pattern longer than the image", {0x9C, 0x3E}, 0, "9C 3E 71", -1},
        {"two bytes, the last two of the image", {1, 2, 3, 4, 5, 6, 7}, 0, "06 07", 5},
        {"one byte on the very last address", {1, 2, 3, 4, 5, 6, 7}, 0, "07", 6},
        {"leading wildcards", {0x10, 0x20, 0x10, 0x30}, 0, "? ? 10 30", 0},
        {"the lower of two occurrences", {0xE8, 0x05, 0, 0xE8, 0x05}, 0, "E8 05", 0},
        {"empty pattern matches at the start", {1, 2, 3}, 0, "", 0},
        {"all wildcards match at the start", {1, 2, 3}, 0, "? ? ?", 0},
        {"all wildcards longer than the image", {1, 2, 3}, 0, "? ? ? ?", -1},
    };
    for (const Case& c : cases) {
        // A heap block of exactly the image's size: nothing past it may be read.
        std::vector<uint8_t> image(c.image);
        ScanRange range;
        range.begin = reinterpret_cast<uintptr_t>(image.data());
        range.limit = range.begin + image.size();
        range.last = range.limit - 1 - c.lastFromEnd;
        SignatureSet set;
        set.Add(BytePattern(c.text));
        for (ScanPath path : SupportedScanPaths()) {
            const SetMatch found = set.Find(range, path)[0];
            EXPECT_EQ(found.found, c.expected >= 0) << c.name << " " << ScanPathName(path);
            if (found.found && c.expected >= 0) {
                EXPECT_EQ(static_cast<long>(found.address - range.begin), c.expected) << c.name << " "
                                                                                    << ScanPathName(path);
            }
        }
    }
}

TEST(SignatureSet, PatternWhoseLastStartLiesBeforeTheFirstAlignedBlock) {
    // A range that begins one byte past a 64-byte boundary: the AVX-512 paths compare its first
    // starts plainly. A long pattern that ends at the limit has all its starts there, the last one
    // included, while a short one keeps the vector steps running.
    std::vector<uint8_t> buffer(512);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(7 * i);  // no pair twice
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(buffer.data()) + 63) & ~static_cast<uintptr_t>(63);
    ScanRange range;
    range.begin = aligned + 1;
    range.limit = aligned + 200;
    range.last = range.limit - 1;
    const auto* at = reinterpret_cast<const uint8_t*>(aligned + 42);
    std::vector<uint8_t> bytes(at, at + (range.limit - (aligned + 42)));
    std::string mask(bytes.size(), '?');
    mask[0] = mask[1] = 'x';  // the window is the pattern's first two bytes
    const std::string longText = Text(bytes, mask);
    uintptr_t walked = 0;
    ASSERT_TRUE(WalkFirstMatch(BytePattern(longText.c_str()), range, &walked));
    ASSERT_EQ(walked, aligned + 42);
    ExpectSameAsWalk({longText, "00 01"}, range, "starts before the first block");
}

TEST(SignatureSet, MoreSignaturesThanBucketsEachFindTheirOwnFirstMatch) {
    // 40 signatures that share their windows in groups, each planted twice: every one gets its
    // lower occurrence, also while the others leave their buckets around it.
    std::vector<uint8_t> image(40000, 0x90);
    std::vector<std::string> texts;
    std::vector<std::size_t> planted;
    for (int n = 0; n < 40; ++n) {
        const uint8_t bytes[] = {0x48, 0x8B, static_cast<uint8_t>(0x05 + 8 * (n % 4)), 0x11, static_cast<uint8_t>(n)};
        const std::size_t at = 500 + 900 * static_cast<std::size_t>(n);
        std::memcpy(&image[at], bytes, sizeof(bytes));
        std::memcpy(&image[at + 300], bytes, sizeof(bytes));
        texts.push_back(Text(std::vector<uint8_t>(bytes, bytes + sizeof(bytes)), "xxxxx"));
        planted.push_back(at);
    }
    ScanRange range;
    range.begin = reinterpret_cast<uintptr_t>(image.data());
    range.limit = range.begin + image.size();
    range.last = range.limit - 1;
    ExpectSameAsWalk(texts, range, "forty");
    SignatureSet set;
    for (const std::string& text : texts) set.Add(BytePattern(text.c_str()));
    const std::vector<SetMatch> found = set.Find(range);
    for (std::size_t n = 0; n < texts.size(); ++n) EXPECT_EQ(found[n].address - range.begin, planted[n]) << n;
}

TEST(SignatureSet, EveryPathCanBeAskedFor) {
    // Each path the machine has runs when asked for, and finds what the walk finds; one it lacks
    // gives way to the widest narrower one it has. The paths the oracle tests compare run from the
    // scalar one up to the one players' games take.
    std::vector<uint8_t> image(5000, 0x90);
    const uint8_t planted[] = {0x48, 0x8B, 0x0D, 0x11, 0x22, 0x33, 0x44, 0xE8};
    std::memcpy(&image[4321], planted, sizeof(planted));
    ScanRange range;
    range.begin = reinterpret_cast<uintptr_t>(image.data());
    range.limit = range.begin + image.size();
    range.last = range.limit - 1;
    SignatureSet set;
    set.Add(BytePattern("48 8B 0D ? ? ? ? E8"));
    const std::vector<ScanPath> supported = SupportedScanPaths();
    ASSERT_FALSE(supported.empty());
    EXPECT_EQ(supported.front(), ScanPath::Scalar);
    EXPECT_EQ(supported.back(), BestScanPath()) << ScanPathName(supported.back());
    ScanPath widestSoFar = ScanPath::Scalar;
    for (ScanPath path :
         {ScanPath::Scalar, ScanPath::Ssse3, ScanPath::Avx2, ScanPath::Avx512Bw, ScanPath::Avx512Vbmi}) {
        const bool has = std::find(supported.begin(), supported.end(), path) != supported.end();
        if (has) widestSoFar = path;
        ScanStats stats;
        const SetMatch found = set.Find(range, path, &stats)[0];
        EXPECT_EQ(stats.path, has ? path : widestSoFar) << ScanPathName(path);
        EXPECT_EQ(stats.windowBytes, 2u) << ScanPathName(path);
        EXPECT_TRUE(found.found) << ScanPathName(path);
        EXPECT_EQ(found.address - range.begin, 4321u) << ScanPathName(path);
    }
}

TEST(SignatureSet, PathFollowsTheCpuAndTheRegisterStateTheSystemSaves) {
    // A CPU with every feature, less one thing per row.
    CpuFeatures all;
    all.ssse3 = all.osxsave = all.avx = all.avx2 = all.avx512f = all.avx512bw = all.avx512vbmi = true;
    all.xcr0 = 0xE7;  // x87, XMM, YMM, opmask, ZMM upper halves, ZMM 16-31
    struct Case {
        const char* what;
        CpuFeatures cpu;
        ScanPath expected;
    } cases[] = {
        {"everything", all, ScanPath::Avx512Vbmi},
        {"no VBMI", all, ScanPath::Avx512Bw},
        {"no AVX-512BW", all, ScanPath::Avx2},
        {"no AVX-512F", all, ScanPath::Avx2},
        {"system saves no opmask registers", all, ScanPath::Avx2},
        {"system saves no upper ZMM halves", all, ScanPath::Avx2},
        {"system saves no ZMM 16-31", all, ScanPath::Avx2},
        {"system saves no YMM state", all, ScanPath::Ssse3},
        {"no AVX2", all, ScanPath::Ssse3},
        {"no AVX", all, ScanPath::Ssse3},
        {"XGETBV not enabled", all, ScanPath::Ssse3},
        {"nothing but SSE2", CpuFeatures(), ScanPath::Scalar},
    };
    cases[1].cpu.avx512vbmi = false;
    cases[2].cpu.avx512bw = false;
    cases[3].cpu.avx512f = false;
    cases[4].cpu.xcr0 = 0xC7;
    cases[5].cpu.xcr0 = 0xA7;
    cases[6].cpu.xcr0 = 0x67;
    cases[7].cpu.xcr0 = 0x03;
    cases[8].cpu.avx2 = false;
    cases[9].cpu.avx = false;
    cases[10].cpu.osxsave = false;
    for (const Case& c : cases) EXPECT_EQ(ScanPathFor(c.cpu), c.expected) << c.what;
}

#if defined(__GNUC__) && !defined(_WIN32)
TEST(SignatureSet, WidestPathIsTheOneTheMachineHas) {
    // The compiler's own feature probe (which also asks the operating system about the YMM and
    // ZMM state).
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const ScanPath expected = avx512 && __builtin_cpu_supports("avx512vbmi") ? ScanPath::Avx512Vbmi
                              : avx512                                       ? ScanPath::Avx512Bw
                              : __builtin_cpu_supports("avx2")               ? ScanPath::Avx2
                              : __builtin_cpu_supports("ssse3")              ? ScanPath::Ssse3
                                                                             : ScanPath::Scalar;
    EXPECT_EQ(BestScanPath(), expected) << ScanPathName(BestScanPath());
}
#endif

#ifdef _WIN32
TEST(SignatureSet, NoReadReachesAnUnmappedPageBeforeTheRangeOrBehindTheLimit) {
    // One committed page between two inaccessible ones: every path, with patterns that match or
    // nearly match right at either end, must stay inside the range, also when it starts just off
    // the 64-byte blocks that the AVX-512 paths read.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(block, nullptr);
    uint8_t* const inside = block + page;
    ASSERT_NE(VirtualAlloc(inside, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    for (std::size_t i = 0; i < page; ++i) inside[i] = static_cast<uint8_t>(i * 7);
    for (std::size_t skip : {0u, 1u, 31u, 63u, 64u, 65u, 130u}) {
        ScanRange range;
        range.begin = reinterpret_cast<uintptr_t>(inside) + skip;
        range.limit = reinterpret_cast<uintptr_t>(inside) + page;
        range.last = range.limit - 1;
        std::vector<std::string> texts;
        for (std::size_t back : {1u, 2u, 3u, 17u, 65u, 66u, 67u, 129u}) {
            const std::size_t at = page - back;
            std::vector<uint8_t> bytes(inside + at, inside + page);
            texts.push_back(Text(bytes, std::string(bytes.size(), 'x')));
            bytes.push_back(0);  // one byte past the limit: never compared
            texts.push_back(Text(bytes, std::string(bytes.size(), 'x')));
        }
        for (std::size_t length : {1u, 2u, 3u, 9u, 70u}) {  // at the range's first start
            std::vector<uint8_t> bytes(inside + skip, inside + skip + length);
            texts.push_back(Text(bytes, std::string(bytes.size(), 'x')));
        }
        ExpectSameAsWalk(texts, range, "page, " + std::to_string(skip) + " bytes in");
    }
    VirtualFree(block, 0, MEM_RELEASE);
}
#endif
