// Signature search over real x86-64 code as the plugin meets it in a player's game under Wine
// (Linux, Steam Deck): the same workload and variants as the native benchmark, timed with
// QueryPerformanceCounter over several repeats; the repeats of the one-pass paths and of the read
// pass take turns, so that the share of a read pass compares runs made under the same conditions.
//   bench_scan_<build>.exe IMAGE SOURCE_DIR CORPUS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ScanWorkload.h"

namespace {

struct Timing {
    std::string name;
    double min = 0;     // seconds
    double median = 0;  // seconds
};

// Seconds one call takes.
template <typename Fn>
double TimeOnce(Fn fn) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    volatile uint64_t keep = 0;
    QueryPerformanceCounter(&start);
    const auto result = fn();
    QueryPerformanceCounter(&end);
    keep = keep + static_cast<uint64_t>(sizeof(result));
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Timing Summary(const std::string& name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {name, times.front(), times[times.size() / 2]};
}

template <typename Fn>
Timing Time(const std::string& name, int repeats, Fn fn) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) times.push_back(TimeOnce(fn));
    return Summary(name, times);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE SOURCE_DIR CORPUS\n", argv[0]);
        return 2;
    }
    ScanWorkload workload;
    std::string error;
    if (!LoadScanWorkload(argv[1], argv[2], &workload, &error)) {
        std::fprintf(stderr, "scan benchmark: %s\n", error.c_str());
        return 1;
    }
    const std::vector<ScanPath> paths = SupportedScanPaths();

    bool same = SameAsPlanted(workload, ByteWalkAll(workload), "the byte walk", &error) &&
                SameAsPlanted(workload, PerSignatureAll(workload), "the per-signature search", &error);
    for (ScanPath path : paths) {
        same = same && SameAsPlanted(workload, OnePassAll(workload, path), ScanPathName(path), &error);
    }
    if (!same) {
        std::fprintf(stderr, "scan benchmark: %s\n", error.c_str());
        return 1;
    }
    const std::string corpus = argv[3];
    std::printf("%s: %zu signatures over %.1f MiB of code (corpus %s), Windows build under Wine, widest path %s\n",
                kScanBuild, workload.signatures.size(), workload.image.size() / 1048576.0, corpus.c_str(),
                ScanPathName(BestScanPath()));

    std::vector<Timing> timings;
    timings.push_back(Time("ByteWalk", 3, [&] { return ByteWalkAll(workload); }));
    timings.push_back(Time("PerSignature", 5, [&] { return PerSignatureAll(workload); }));
    // The others and the read pass in turn, 30 rounds (the plain path, a hundred times slower, in
    // the first 5 only).
    std::vector<std::vector<double>> passTimes(paths.size());
    std::vector<double> readTimes;
    for (int round = 0; round < 30; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (paths[i] == ScanPath::Scalar && round >= 5) continue;
            passTimes[i].push_back(TimeOnce([&] { return OnePassAll(workload, paths[i]); }));
        }
        readTimes.push_back(TimeOnce([&] { return ReadPass(workload); }));
    }
    std::vector<Timing> passes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        passes.push_back(Summary(std::string("OnePass/") + ScanPathName(paths[i]), passTimes[i]));
        timings.push_back(passes.back());
    }
    timings.push_back(Summary("ReadPass", readTimes));

    const double mib = workload.image.size() / 1048576.0;
    std::printf("%-16s %10s %12s %16s\n", "variant", "min (ms)", "median (ms)", "image GiB/s (min)");
    for (const Timing& t : timings) {
        std::printf("%-16s %10.2f %12.2f %16.2f\n", t.name.c_str(), t.min * 1e3, t.median * 1e3, mib / 1024.0 / t.min);
    }
    std::printf("%s, corpus %s, Windows build under Wine (from the fastest repeat of each; the window choice counted "
                "in):\n",
                kScanBuild, corpus.c_str());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PrintScanSummary(corpus, "Wine  ", paths[i], timings.front().min, passes[i].min, timings.back().min,
                         PassedPerMiB(workload, paths[i]));
    }
    return 0;
}
