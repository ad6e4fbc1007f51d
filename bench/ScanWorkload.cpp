/*
 * Builds the input of the scan benchmark, runs the searches over it, and judges and prints what
 * they give. LoadScanWorkload comes first: it fills the image, the range over it and the planted
 * addresses, which the other functions take as they are. The range and those addresses point into
 * the image vector's own buffer, so the image must not be resized or reallocated afterwards. The
 * searches answer with one address per signature in table order, 0 for none found, which lets
 * SameAsPlanted compare them with the planted addresses index by index.
 */
#include "ScanWorkload.h"

#include <immintrin.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Only a file that cannot be opened gives false; an empty one gives true and an empty text, so
// callers check the content themselves. Binary mode keeps every byte of a code image as it is.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// The signatures of the runtime file's address table: each row starts with `{"name",`, then the
// signature's string literals, which the compiler joins.
std::vector<std::string> TableSignatures(const std::string& source) {
    std::vector<std::string> signatures;
    const std::size_t table = source.find("kAddressTable[] = {");
    if (table == std::string::npos) return signatures;
    const std::size_t end = source.find("\n};", table);
    // A search that finds no further row gives npos, the largest size_t, so the one comparison
    // with end also stops the loop there.
    for (std::size_t row = source.find("\n    {\"", table); row < end; row = source.find("\n    {\"", row + 1)) {
        // row is at the line break before the brace, so the first quote after it opens the name
        // and the next one closes it.
        std::size_t at = source.find('"', row);
        at = source.find('"', at + 1) + 1;  // past the name
        at = source.find(',', at) + 1;
        std::string signature;
        // Literals separated by spaces or line breaks are joined: "48 8B " followed by "05" gives
        // 48 8B 05. The first other character, such as a comma or a closing brace, ends the
        // signature.
        for (;;) {
            while (at < end && (source[at] == ' ' || source[at] == '\n')) ++at;
            if (source[at] != '"') break;
            const std::size_t close = source.find('"', at + 1);
            // The text between the quotes is taken raw; escapes are not translated.
            signature += source.substr(at + 1, close - at - 1);
            at = close + 1;
        }
        signatures.push_back(signature);
    }
    return signatures;
}

}  // namespace

bool ReadAddressTable(const std::string& sourceDir, const std::string& build, std::vector<std::string>* signatures,
                      std::string* error) {
    std::string source;
    const std::string sourcePath = sourceDir + "/Hook_Skill_" + build + ".cpp";
    if (!ReadFile(sourcePath, &source)) {
        *error = "cannot read " + sourcePath;
        return false;
    }
    *signatures = TableSignatures(source);
    // Written out here because build is an argument, while kScanSignatureCount holds only the
    // count of the build being compiled. A different count means that the table and the parsing
    // above no longer agree.
    const std::size_t expected = build == "TalvaneAE" ? 11 : 17;
    if (signatures->size() != expected) {
        *error = "the address table in " + sourcePath + " has " + std::to_string(signatures->size()) +
                 " signatures, not " + std::to_string(expected);
        return false;
    }
    return true;
}

bool LoadScanWorkload(const std::string& imagePath, const std::string& sourceDir, ScanWorkload* w, std::string* error) {
    std::string bytes;
    if (!ReadFile(imagePath, &bytes) || bytes.size() < (16u << 20)) {
        *error = "no code image of at least 16 MiB at " + imagePath;
        return false;
    }
    w->image.assign(bytes.begin(), bytes.end());
    // last is the address of the final byte and limit the one after it, so a match may start
    // anywhere in the image but must end inside it.
    w->range.begin = reinterpret_cast<uintptr_t>(w->image.data());
    w->range.last = w->range.begin + w->image.size() - 1;
    w->range.limit = w->range.begin + w->image.size();

    if (!ReadAddressTable(sourceDir, kScanBuild, &w->signatures, error)) return false;

    // None may be there before planting, or the first match would not be the planted one.
    for (const std::string& signature : w->signatures) {
        uintptr_t match = 0;
        if (BytePattern(signature.c_str()).FindFirst(w->range.begin, w->range, &match)) {
            *error = "the code image holds [" + signature + "] by chance, at offset " +
                     std::to_string(match - w->range.begin);
            return false;
        }
    }
    // Spread evenly over the last tenth; wildcard bytes keep the image's own.
    const std::size_t tenth = w->image.size() / 10;
    // With 17 signatures in 16 MiB (16777216 bytes), tenth is 1677721 and spacing 98689. The first
    // lands at 15099495 + 49344 = 15148839 and the last at 16727863, 49353 bytes before the end;
    // the half step is what leaves that room for its bytes.
    const std::size_t spacing = tenth / w->signatures.size();
    for (std::size_t i = 0; i < w->signatures.size(); ++i) {
        const BytePattern pattern(w->signatures[i].c_str());
        const std::size_t at = w->image.size() - tenth + i * spacing + spacing / 2;
        for (std::size_t k = 0; k < pattern.Length(); ++k) {
            if (pattern.Mask()[k] == 'x') w->image[at + k] = pattern.Bytes()[k];
        }
        // Appended, so the workload must come in with planted empty for its indexes to match those
        // of signatures.
        w->planted.push_back(w->range.begin + at);
    }
    return true;
}

std::vector<uintptr_t> ByteWalkAll(const ScanWorkload& w) {
    std::vector<uintptr_t> found;
    for (const std::string& signature : w.signatures) {
        uintptr_t match = 0;
        found.push_back(WalkFirstMatch(BytePattern(signature.c_str()), w.range, &match) ? match : 0);
    }
    return found;
}

std::vector<uintptr_t> PerSignatureAll(const ScanWorkload& w) {
    std::vector<uintptr_t> found;
    for (const std::string& signature : w.signatures) {
        uintptr_t match = 0;
        found.push_back(BytePattern(signature.c_str()).FindFirst(w.range.begin, w.range, &match) ? match : 0);
    }
    return found;
}

// Patterns are added in table order, so the slots of Find line up with w.signatures. The set is
// built anew in each call, and a caller that times the call times that too.
std::vector<uintptr_t> OnePassAll(const ScanWorkload& w, ScanPath path, ScanStats* stats) {
    SignatureSet set;
    for (const std::string& signature : w.signatures) set.Add(BytePattern(signature.c_str()));
    std::vector<uintptr_t> found;
    for (const SetMatch& match : set.Find(w.range, path, stats)) found.push_back(match.found ? match.address : 0);
    return found;
}

namespace {

// The target attribute lets this one function use AVX2 whatever the build's flags, so it may run
// only where the CPU has it; ReadPass sees to that. Four separate accumulators keep each load's OR
// from waiting for the one just before it.
__attribute__((target("avx2"))) uint64_t ReadPassAvx2(const uint8_t* p, std::size_t size) {
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    uint64_t sum = static_cast<uint64_t>(_mm256_extract_epi64(all, 0) | _mm256_extract_epi64(all, 1) |
                                         _mm256_extract_epi64(all, 2) | _mm256_extract_epi64(all, 3));
    // The bytes left after the last full 128: for a size of 300, two rounds cover 256 and this
    // loop reads 44.
    for (; i < size; ++i) sum |= p[i];
    return sum;
}

// 64-byte loads that cross a cache line cost more than the read itself: from the first aligned
// byte on, the loads are aligned.
__attribute__((target("avx512f"))) uint64_t ReadPassAvx512(const uint8_t* p, std::size_t size) {
    uint64_t sum = 0;
    std::size_t i = 0;
    // An image starting 16 bytes past a 64-byte boundary has 48 bytes read singly here. The
    // aligned loads below fault on any other address, so this loop must come first.
    for (; i < size && (reinterpret_cast<uintptr_t>(p + i) & 63); ++i) sum |= p[i];
    __m512i a = _mm512_setzero_si512(), b = a;
    for (; i + 128 <= size; i += 128) {
        a = _mm512_or_si512(a, _mm512_load_si512(p + i));
        b = _mm512_or_si512(b, _mm512_load_si512(p + i + 64));
    }
    // The aligned store needs this alignment as well.
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_or_si512(a, b));
    for (uint64_t lane : lanes) sum |= lane;
    for (; i < size; ++i) sum |= p[i];
    return sum;
}

// SSE2 belongs to every x86-64 CPU, so this one needs no target attribute and serves as the
// fallback.
uint64_t ReadPassSse2(const uint8_t* p, std::size_t size) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(all) | _mm_cvtsi128_si64(_mm_unpackhi_epi64(all, all)));
    for (; i < size; ++i) sum |= p[i];
    return sum;
}

}  // namespace

uint64_t ReadPass(const ScanWorkload& w) {
    // Relies on the order of ScanPath, narrowest first: the comparison takes in Avx512Vbmi too.
    if (BestScanPath() >= ScanPath::Avx512Bw) return ReadPassAvx512(w.image.data(), w.image.size());
    if (BestScanPath() == ScanPath::Avx2) return ReadPassAvx2(w.image.data(), w.image.size());
    return ReadPassSse2(w.image.data(), w.image.size());
}

bool SameAsPlanted(const ScanWorkload& w, const std::vector<uintptr_t>& found, const char* variant,
                   std::string* error) {
    for (std::size_t i = 0; i < w.signatures.size(); ++i) {
        // The size is compared before found[i] is read, so a list that is too short is reported at
        // the first signature instead of being read past its end.
        if (found.size() != w.signatures.size() || found[i] != w.planted[i]) {
            *error = std::string(variant) + " does not find [" + w.signatures[i] + "] where it was planted";
            return false;
        }
    }
    return true;
}

void PrintScanSummary(const std::string& corpus, const char* where, ScanPath path, double byteWalk, double onePass,
                      double readPass, double passedPerMiB) {
    // The arguments are times, so a larger ratio is better: 3000 for the walk, 15 for the pass and
    // 12 for the read give 200x and 80%. onePass must not be zero.
    const double speedUp = byteWalk / onePass;
    const double share = 100.0 * readPass / onePass;
    // The targets are those of the paths that players' machines take: AVX2 and AVX-512.
    std::string speedTarget, shareTarget;
    // On the Scalar and Ssse3 paths both texts stay empty, and the line shows the figures without
    // a target.
    if (path == ScanPath::Avx2 || path >= ScanPath::Avx512Bw) {
        const double speed = kScanSignatureCount == 17 ? 200.0 : 150.0;
        const double target = path == ScanPath::Avx2 ? 60.0 : 75.0;
        // The unrounded ratio is compared: 199.96 prints as 200.0x and still counts as missed
        // against 200.
        speedTarget =
            " (target " + std::to_string(static_cast<int>(speed)) + "x: " + (speedUp >= speed ? "met" : "missed") + ")";
        shareTarget =
            " (target " + std::to_string(static_cast<int>(target)) + "%: " + (share >= target ? "met" : "missed") + ")";
    }
    std::printf(
        "scan: %s (%zu) | corpus %s | %s | %-11s | %6.1fx the byte walk%s | %3.0f%% of one read pass%s | %.1f "
        "positions passed per MiB\n",
        kScanBuild, kScanSignatureCount, corpus.c_str(), where, ScanPathName(path), speedUp, speedTarget.c_str(), share,
        shareTarget.c_str(), passedPerMiB);
}

double PassedPerMiB(const ScanWorkload& w, ScanPath path) {
    ScanStats stats;
    // A full search run only for its counter; the addresses are dropped. 1000 positions in a 40
    // MiB image give 25.0.
    OnePassAll(w, path, &stats);
    return static_cast<double>(stats.positionsPassed) / (w.image.size() / 1048576.0);
}
