// The two formula-cap rules run on every actor-value read of every actor: each is measured as the
// game calls it, through a function pointer, against a plain call of the game function it wraps
// (or stands in for) alone. A reload is measured too: its time, and the heap it keeps for the life
// of the process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include <unistd.h>

#include "config/Config.h"
#include "rules/Rules.h"

// Every heap block, counted by its usable size, so that a reload's lasting cost can be read off.
std::atomic<long long> g_heapBytes{0};
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    g_heapBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
// The replaced operator new takes its blocks from malloc, so free is their match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (!p) return;
    g_heapBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

#if TALVANE_AE
// Stands in for the game's own clamp inside GetEffectiveSkillLevel.
__attribute__((noinline)) float GameClamp(uint32_t, float value) {
    benchmark::ClobberMemory();
    return value;
}
using Fn = float (*)(uint32_t, float);
Fn volatile g_plain = &GameClamp;
Fn volatile g_rule = &GetEffectiveSkillLevel_Hook;
constexpr const char* kRuleName = "GetEffectiveSkillLevel_Hook";

void Call(benchmark::State& state, Fn volatile& fn) {
    uint32_t id = 6;
    float value = 57.25f;
    benchmark::DoNotOptimize(id);
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(fn(id, value));
    }
}
#else
// The game's GetCurrentActorValue: answers the value the actor holds.
__attribute__((noinline)) float GameCurrentValue(void* owner, uint32_t) {
    return *static_cast<volatile float*>(owner);
}
using Fn = float (*)(void*, uint32_t);
Fn volatile g_plain = &GameCurrentValue;
Fn volatile g_rule = &GetCurrentActorValue_Hook;
constexpr const char* kRuleName = "GetCurrentActorValue_Hook";

void Call(benchmark::State& state, Fn volatile& fn) {
    float actorValue = 57.25f;
    void* owner = &actorValue;
    uint32_t id = 6;
    benchmark::DoNotOptimize(owner);
    benchmark::DoNotOptimize(id);
    for (auto _ : state) benchmark::DoNotOptimize(fn(owner, id));
}
#endif

void BM_PlainCall(benchmark::State& state) { Call(state, g_plain); }
void BM_Rule(benchmark::State& state) { Call(state, g_rule); }

BENCHMARK(BM_PlainCall)->Name("PlainCall")->MinTime(0.1)->Repetitions(7);
BENCHMARK(BM_Rule)->Name(kRuleName)->MinTime(0.1)->Repetitions(7);

// Reloads that put no new record in use: read nothing, or found the values in use.
long long g_reloadsNotChanged = 0;

// A reload of the default Talvane.ini (every section, every comment), alternating with the same
// file with one cap changed, so that every reload keeps a new record. kept_KiB: what the heap
// grows by per reload and keeps until the game ends.
void BM_Reload(benchmark::State& state) {
    std::ifstream in(TALVANE_DEFAULT_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string files[2] = {text.str(), text.str()};
    const size_t at = files[1].find("iSmithing = 100");
    if (at == std::string::npos) {
        state.SkipWithError("the default file has no iSmithing = 100");
        return;
    }
    files[1].replace(at, 15, "iSmithing = 101");
    char dir[] = "/tmp/talvane_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/Talvane.ini";
    // The reload's log lines also go to standard output, which holds the benchmark's table.
    std::fflush(stdout);
    const int out = dup(1), devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    long long kept = 0;
    // The file in use after the last reload of the run before: the next one reads the other file.
    static int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << files[turn ^= 1];
        const long long before = g_heapBytes.load();
        state.ResumeTiming();
        const Reload result = ReloadConfig(path);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        kept += g_heapBytes.load() - before;
        if (result != Reload::Changed) ++g_reloadsNotChanged;
        state.ResumeTiming();
    }
    std::fflush(stdout);
    dup2(out, 1);
    close(out);
    close(devNull);
    std::remove(path.c_str());
    rmdir(dir);
    state.counters["kept_KiB"] = static_cast<double>(kept) / 1024.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Reload)->Name("Reload")->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(3);

// Keeps the table on screen and the median time per call of every benchmark for the summary
// lines: a machine busy with other work disturbs single runs of a few nanoseconds.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // A reporter of our own is not told about --benchmark_color: colour only on a terminal.
    CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    for (uint32_t i = 0; i < kSkillCount; ++i) Settings.SkillFormulaCaps.Set(i, 100);
#if !TALVANE_AE
    GetCurrentActorValue_Unpatched = &GameCurrentValue;
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double plain = reporter.Time("PlainCall");
    const double rule = reporter.Time(kRuleName);
    if (plain > 0.0 && rule > 0.0) std::printf("cost relative to a plain call: %s %.1f\n", kRuleName, rule / plain);
    // Timed and weighed, they would pass for reloads that keep a record.
    if (g_reloadsNotChanged > 0) {
        std::fprintf(stderr, "Reload: %lld reloads put no new record in use\n", g_reloadsNotChanged);
        return 1;
    }
    return 0;
}
