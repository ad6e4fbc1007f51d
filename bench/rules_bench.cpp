// The two formula-cap rules run on every actor-value read of every actor: each is measured as the
// game calls it, through a function pointer, against a plain call of the game function it wraps
// (or stands in for) alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

#include "rules/Rules.h"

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
    return 0;
}
