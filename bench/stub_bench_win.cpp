// The stub paths as a player's game runs them under Wine: the simulated game of one runtime loads
// the plugin through its host exactly as for a scenario, then calls its patched game functions in
// a loop (game code -> patch -> stub -> rule -> back into the game), timed with
// QueryPerformanceCounter, best of several samples. Run with --no-plugin, the same loop times the
// unpatched game; with a plugin that reloads on a new game, the heap that a reload keeps is
// counted too.
//
//   SkyrimSE.exe [sim options] SCENARIO_FILE
//
// The runtime's own main() hands its game here: its source is compiled for this program with
// RunSimulatedGame renamed to RunSimulatedGameForBench (bench/CMakeLists.txt).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/common/GameData.h"
#include "sim/common/Runtime.h"
#include "sim/host/SkseLoader.h"

namespace sim {
int RunSimulatedGameForBench(int argc, char** argv, const Runtime& rt);
}

namespace {

constexpr uint32_t kOneHanded = sim::kFirstSkill;
constexpr uint32_t kSmithing = sim::kFirstSkill + 4;
constexpr int kSamples = 7;
constexpr int kCallsPerSample = 100000;
constexpr int kWarmUpReloads = 20;
constexpr int kReloads = 1000;

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Best time per call, in nanoseconds, of kSamples runs of kCallsPerSample calls.
template <typename Fn>
double BestNsPerCall(Fn call) {
    double best = 1e300;
    for (int s = 0; s < kSamples; ++s) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < kCallsPerSample; ++i) call();
        QueryPerformanceCounter(&end);
        best = std::min(best, Seconds(start, end) * 1e9 / kCallsPerSample);
    }
    return best;
}

volatile float g_sinkFloat;
volatile uint64_t g_sinkInt;

struct Case {
    const char* name;
    const char* path;  // what the call runs through
    void (*call)(const sim::GameActions&);
};

// Each call starts from the same game state, so that every sample does the same work: the reset
// is part of the time, the same with and without the plugin.
const Case kCases[] = {
    {"grant", "ImprovePlayerSkillPoints: experience factors, skill-cap check",
     [](const sim::GameActions& a) {
         sim::SetSkill(kOneHanded, 50, 0, -1);
         a.grant(kOneHanded, 1.0f);
     }},
    {"grant-level-up", "the same, with a skill level-up and its character experience",
     [](const sim::GameActions& a) {
         sim::SetSkill(kOneHanded, 50, 0, -1);
         sim::CharacterExperience() = 0;
         a.grant(kOneHanded, sim::SkillThreshold(kOneHanded) + 1.0f);
     }},
    {"current", "a skill's current value: 1.5.97 caps it in GetCurrentActorValue, 1.6 not",
     [](const sim::GameActions& a) { g_sinkFloat = a.current(kOneHanded); }},
    {"effective", "GetEffectiveSkillLevel: formula cap",
     [](const sim::GameActions& a) { g_sinkFloat = a.effective(kOneHanded); }},
    {"level-up", "a level-up's perk and health reward",
     [](const sim::GameActions& a) {
         sim::PerkCount() = 0;
         sim::Game().base[sim::kHealth] = 100;
         a.perkChange(1);
         g_sinkInt = a.improveAttribute(sim::kHealth);
     }},
    {"enchant-cost", "CalculateEnchantingCost: formula cap",
     [](const sim::GameActions& a) { g_sinkFloat = a.enchantCost(100, 100); }},
    {"legendary-check", "the legendary condition of a skill",
     [](const sim::GameActions& a) { g_sinkInt = a.legendaryCheck(kOneHanded); }},
    {"legendary-button", "whether the legendary button shows",
     [](const sim::GameActions& a) { g_sinkInt = a.legendaryButton(kOneHanded); }},
};

bool Supported(const Case& c, const sim::GameActions& a) {
    const std::string name = c.name;
    if (name == "grant" || name == "grant-level-up") return a.grant != nullptr;
    if (name == "current") return a.current != nullptr;
    if (name == "effective") return a.effective != nullptr;
    if (name == "level-up") return a.perkChange && a.improveAttribute;
    if (name == "enchant-cost") return a.enchantCost != nullptr;
    if (name == "legendary-check") return a.legendaryCheck != nullptr;
    return a.legendaryButton != nullptr;
}

// Bytes in use in every heap of the process (the C run-time's included).
long long HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    long long total = 0;
    for (DWORD h = 0; h < count && h < heaps.size(); ++h) {
        if (!HeapLock(heaps[h])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[h], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[h]);
    }
    return total;
}

bool ReadAll(const std::string& path, std::string* text) {
    HANDLE f = CreateFileW(skse::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(f, buffer, sizeof(buffer), &got, nullptr)) && got > 0) text->append(buffer, got);
    CloseHandle(f);
    return ok;
}

// Straight through Windows: no heap block of this program lives on between two reloads.
bool WriteAll(const std::string& path, const std::string& text) {
    HANDLE f = CreateFileW(skse::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(f);
    return ok;
}

// Reloads on "a new game starts", alternating Talvane.ini with the same file with one cap changed,
// so that every reload publishes new settings; the change is checked through the game's own
// GetCurrentActorValue / GetEffectiveSkillLevel of a skill above both caps.
int MeasureReloads(const sim::Runtime& rt) {
    const std::string ini = skse::ProgramFolder() + "\\Data\\SKSE\\Plugins\\Talvane.ini";
    std::string files[2];
    if (!ReadAll(ini, &files[0])) {
        std::printf("reload: %s can't be read\n", ini.c_str());
        return 1;
    }
    const std::string from = "\niSmithing = 100", to = "\niSmithing = 101";
    const std::size_t formula = files[0].find("[SkillFormulaCaps]");
    const std::size_t at = formula == std::string::npos ? formula : files[0].find(from, formula);
    if (at == std::string::npos) {
        std::printf("reload: Talvane.ini has no formula cap \"iSmithing = 100\"\n");
        return 1;
    }
    files[1] = files[0];
    files[1].replace(at, from.size(), to);

    auto read = rt.actions.effective ? rt.actions.effective : rt.actions.current;
    sim::SetSkill(kSmithing, 150, 0, -1);
    long long before = 0;
    for (int i = 0; i < kWarmUpReloads + kReloads; ++i) {
        if (i == kWarmUpReloads) before = HeapBytesInUse();
        const int turn = (i + 1) % 2;
        if (!WriteAll(ini, files[turn])) {
            std::printf("reload: can't write %s\n", ini.c_str());
            return 1;
        }
        if (skse::Dispatch(skse::kNewGame, nullptr, 0) == 0) {
            std::printf("reload: the plugin listens to no message: no reloads to count\n");
            WriteAll(ini, files[0]);
            return 0;
        }
        const float seen = read(kSmithing);
        if (seen != (turn ? 101.0f : 100.0f)) {
            std::printf("reload: after reload %d the formula cap reads %g, not %d\n", i + 1, seen, turn ? 101 : 100);
            WriteAll(ini, files[0]);
            return 1;
        }
    }
    const long long after = HeapBytesInUse();
    WriteAll(ini, files[0]);
    std::printf("reload: %s %s kept %.2f KiB of heap per reload (%d reloads, %lld bytes, after %d to warm up)\n",
                rt.name, rt.pluginFile, static_cast<double>(after - before) / 1024.0 / kReloads, kReloads,
                after - before, kWarmUpReloads);
    return 0;
}

}  // namespace

namespace sim {

int RunSimulatedGameForBench(int argc, char** argv, const Runtime& rt) {
    // The game starts, the plugin loads and the (empty) scenario runs, as in every game test.
    const int rc = RunSimulatedGame(argc, argv, rt);
    if (rc != 0) return rc;
    const bool noPlugin = std::string(GetCommandLineA()).find("--no-plugin") != std::string::npos;
    const char* with = noPlugin ? "no plugin" : rt.pluginFile;
    for (const Case& c : kCases) {
        if (!Supported(c, rt.actions)) continue;
        const double ns = BestNsPerCall([&] { c.call(rt.actions); });
        std::printf("stubs: %-8s %-12s %-17s %8.1f ns/call  (%s; best of %d x %d)\n", rt.name, with, c.name, ns,
                    c.path, kSamples, kCallsPerSample);
    }
    std::fflush(stdout);
    return noPlugin ? 0 : MeasureReloads(rt);
}

}  // namespace sim
