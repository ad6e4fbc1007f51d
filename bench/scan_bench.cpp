// Signature search over real x86-64 code, natively: the byte-by-byte walk, today's per-signature
// search, the one-pass set on each filter path, and one plain read of the image.
//   bench_scan_<build> [google-benchmark flags] IMAGE SOURCE_DIR CORPUS
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "ScanWorkload.h"

namespace {

ScanWorkload g_workload;

// One variant as a benchmark of fixed iterations, repeated for min and median.
void Register(const std::string& name, int iterations, int repetitions, std::function<uint64_t()> variant) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [variant](benchmark::State& state) {
                                     for (auto _ : state) benchmark::DoNotOptimize(variant());
                                     state.SetBytesProcessed(
                                         static_cast<int64_t>(state.iterations() * g_workload.image.size()));
                                 })
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->Unit(benchmark::kMillisecond);
}

// The first answer stands for all: what is timed is the search.
uint64_t First(const std::vector<uintptr_t>& found) { return found.empty() ? 0 : found.front(); }

// Keeps the table on screen and every repetition's time per iteration, for min and median.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                m_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Min(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : *std::min_element(it->second.begin(), it->second.end());
    }
    void PrintMinAndMedian() const {
        std::printf("%-22s %12s %12s\n", "fastest and median", "min (ms)", "median (ms)");
        for (const auto& entry : m_times) {
            std::vector<double> times = entry.second;
            std::sort(times.begin(), times.end());
            std::printf("%-22s %12.2f %12.2f\n", entry.first.c_str(), times.front(), times[times.size() / 2]);
        }
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of all variants run in a shuffled order: the share of a read pass compares
    // two variants' fastest runs, and on a shared machine those should meet the same conditions,
    // not the minutes each variant had to itself. A --benchmark_enable_random_interleaving of the
    // command line has the last word.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [benchmark flags] IMAGE SOURCE_DIR CORPUS\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!LoadScanWorkload(argv[1], argv[2], &g_workload, &error)) {
        std::fprintf(stderr, "scan benchmark: %s\n", error.c_str());
        return 1;
    }
    const std::vector<ScanPath> paths = SupportedScanPaths();

    // Every variant answers the same before any is timed.
    const bool same = SameAsPlanted(g_workload, ByteWalkAll(g_workload), "the byte walk", &error) &&
                      SameAsPlanted(g_workload, PerSignatureAll(g_workload), "the per-signature search", &error) &&
                      std::all_of(paths.begin(), paths.end(), [&](ScanPath path) {
                          return SameAsPlanted(g_workload, OnePassAll(g_workload, path), ScanPathName(path), &error);
                      });
    if (!same) {
        std::fprintf(stderr, "scan benchmark: %s\n", error.c_str());
        return 1;
    }
    const std::string corpus = argv[3];
    std::printf("%s: %zu signatures over %.1f MiB of code (corpus %s), native, widest path %s\n", kScanBuild,
                g_workload.signatures.size(), g_workload.image.size() / 1048576.0, corpus.c_str(),
                ScanPathName(BestScanPath()));

    Register("ByteWalk", 1, 3, [] { return First(ByteWalkAll(g_workload)); });
    Register("PerSignature", 1, 5, [] { return First(PerSignatureAll(g_workload)); });
    for (ScanPath path : paths) {
        Register(std::string("OnePass/") + ScanPathName(path), path == ScanPath::Scalar ? 1 : 5, 30,
                 [path] { return First(OnePassAll(g_workload, path)); });
    }
    Register("ReadPass", 5, 30, [] { return ReadPass(g_workload); });

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    reporter.PrintMinAndMedian();
    const double walk = reporter.Min("ByteWalk");
    const double read = reporter.Min("ReadPass");
    std::printf("%s, corpus %s, native (from the fastest repetition of each; the window choice counted in):\n",
                kScanBuild, corpus.c_str());
    for (ScanPath path : paths) {
        const double onePass = reporter.Min(std::string("OnePass/") + ScanPathName(path));
        if (walk > 0 && onePass > 0 && read > 0) {  // a --benchmark_filter may have left one out
            PrintScanSummary(corpus, "native", path, walk, onePass, read, PassedPerMiB(g_workload, path));
        }
    }
    return 0;
}
