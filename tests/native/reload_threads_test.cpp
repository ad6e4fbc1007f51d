// Reloads while game threads run every rule and other threads write to the log: each rule call
// sees one record whole, and every log line reaches the file whole and once. Run under
// ThreadSanitizer (native_tsan_*), this is also where a data race between a reload and a rule, or
// between two writers of the log, shows itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/IniNames.h"
#include "config_test_support.h"
#include "fake_game.h"

namespace {

using config_test::ReadFile;
using config_test::WriteFile;

// Two files whose values all differ, so that a call that took values from both gives a result
// that neither file gives.
struct FileValues {
    uint32_t cap, formulaCap;
    int gain, gainBySkill, gainByCharacter;     // skill experience
    int level, levelBySkill, levelByCharacter;  // character experience from a skill level-up
    int perks, stamina, carryWeight;
    uint32_t enableLegendary, afterLegendary;
    bool hideButton;
};
// At skill 100 the button shows for neither file; with one's level and the other's flag it does.
const FileValues kFiles[2] = {{151, 131, 2, 3, 5, 7, 11, 13, 2, 41, 43, 50, 20, true},
                              {229, 173, 17, 19, 23, 29, 31, 37, 1, 47, 53, 150, 30, false}};

std::string FileText(const FileValues& v) {
    const auto n = [](auto value) { return std::to_string(value); };
    std::string text = "[General]\r\nVersion = 4\r\n";
    const auto perSkill = [&](const char* section, const char* const* keys, const std::string& value) {
        text += std::string("[") + section + "]\r\n";
        for (uint32_t i = 0; i < kSkillCount; ++i) text += std::string(keys[i]) + " = " + value + "\r\n";
    };
    perSkill(ini::kSkillCaps, ini::kIntegerKeys, n(v.cap));
    perSkill(ini::kSkillFormulaCaps, ini::kIntegerKeys, n(v.formulaCap));
    perSkill(ini::kSkillExpGainMults, ini::kFloatKeys, n(v.gain));
    perSkill(ini::kLevelSkillExpMults, ini::kFloatKeys, n(v.level));
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        const auto levels = [&](const char* prefix, int value) {
            text += "[" + ini::SkillSection(prefix, i) + "]\r\n1 = " + n(value) + "\r\n";
        };
        levels(ini::kSkillExpGainMultsByBaseSkillLevel, v.gainBySkill);
        levels(ini::kSkillExpGainMultsByCharacterLevel, v.gainByCharacter);
        levels(ini::kLevelSkillExpMultsByBaseSkillLevel, v.levelBySkill);
        levels(ini::kLevelSkillExpMultsByCharacterLevel, v.levelByCharacter);
    }
    text += std::string("[") + ini::kPerksAtLevelUp + "]\r\n1 = " + n(v.perks) + "\r\n";
    text += std::string("[") + ini::kStaminaAtLevelUp + "]\r\n1 = " + n(v.stamina) + "\r\n";
    text += std::string("[") + ini::kCarryWeightAtStaminaLevelUp + "]\r\n1 = " + n(v.carryWeight) + "\r\n";
#if !TALVANE_AE
    text += std::string("[") + ini::kLegendarySkill + "]\r\n" + ini::kSkillLevelEnableLegendary + " = " +
            n(v.enableLegendary) + "\r\n" + ini::kSkillLevelAfterLegendary + " = " + n(v.afterLegendary) + "\r\n" +
            ini::kHideLegendaryButton + " = " + (v.hideButton ? "true" : "false") + "\r\n";
#endif
    return text;
}

// What each game thread's last grant reached the game with.
float& Granted() {
    static thread_local float granted = 0.0f;
    return granted;
}
void RecordGrant(void*, uint32_t, float amount, uint64_t, uint32_t, uint8_t, bool) { Granted() = amount; }
uint64_t LevelUpStep(void*, uint8_t) { return 0; }
#if !TALVANE_AE
float HighCurrentValue(void*, uint32_t) { return 1.0e6f; }
#endif

class ReloadThreadsTest : public fake::RuleTest {
protected:
    void SetUp() override {
        fake::RuleTest::SetUp();
        char folder[] = "/tmp/talvane_threads_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        IDebugLog::Open((dir_ + "/Talvane.log").c_str());
    }
    void TearDown() override {
        IDebugLog::Close();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        PublishSettings(Settings);
        fake::RuleTest::TearDown();
    }
    // As an editor saves a file: written beside it, then put in its place in one step.
    void Save(const std::string& path, const std::string& text) {
        WriteFile(path + ".new", text);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(dir_ + "/Talvane.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir_;
};

TEST_F(ReloadThreadsTest, EveryRuleSeesOneRecordWhileReloadsGoOn) {
    const std::string ini = dir_ + "/Talvane.ini";
    Save(ini, FileText(kFiles[0]));
    ASSERT_EQ(ReloadConfig(ini), Reload::Changed);

    ImprovePlayerSkillPoints_Unpatched = &RecordGrant;
    ImproveAttributeWhenLevelUp_Unpatched = &LevelUpStep;
#if !TALVANE_AE
    GetCurrentActorValue_Unpatched = &HighCurrentValue;
    GameSetting& reset = game.AddFloat("fLegendarySkillResetValue", 15.0f);
#endif
    GameSetting& amount = game.AddInt("iAVDhmsLevelUp", 0);
    GameSetting& carry = game.AddFloat("fLevelUpCarryWeightMod", 0.0f);
    game.baseValues[10] = 100.0f;
    game.characterLevel = 20;
    alignas(8) unsigned char levelUp[0x20] = {};
    *reinterpret_cast<int32_t*>(levelUp + GameLayout::kLevelUpAttribute) = 26;  // stamina

    // What each file gives.
    struct Expected {
        float cap, formulaCap, gain, level;
        int perks;
        uint32_t stamina;
        float carryWeight, reset;
    } expected[2];
    for (int f = 0; f < 2; ++f) {
        const FileValues& v = kFiles[f];
        expected[f] = {static_cast<float>(v.cap),
                       static_cast<float>(v.formulaCap),
                       static_cast<float>(v.gain * v.gainBySkill * v.gainByCharacter),
                       static_cast<float>(v.level * v.levelBySkill * v.levelByCharacter),
                       v.perks,
                       static_cast<uint32_t>(v.stamina),
                       static_cast<float>(v.carryWeight),
                       static_cast<float>(v.afterLegendary)};
    }

    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, torn{0}, newer{0};
    // Game threads that only read the settings: the caps, the formula caps, the experience rules
    // and (1.5.97) the legendary checks, as any thread of the game may run them.
    const auto readRules = [&] {
        long n = 0, mixed = 0, second = 0;
        while (!done.load(std::memory_order_relaxed)) {
            const float cap = GetSkillCap_Hook(10);
#if TALVANE_AE
            const float formulaCap = GetEffectiveSkillLevel_Hook(10, 1.0e6f);
            const float level = ImproveLevelExpBySkillLevel_Hook(1.0f, 10);
#else
            const float formulaCap = GetCurrentActorValue_Hook(game.ActorValueOwner(), 10);
            const float level = ImproveLevelExpBySkillLevel_Hook(1.0f, 10) / game.levelExpFactor;
            // One record's level with the other's flag would show the button.
            mixed += HideLegendaryButton_Hook(10);
#endif
            ImprovePlayerSkillPoints_Hook(nullptr, 10, 1.0f, 0, 0, 0, false);
            const float gain = Granted();
            // Each call on its own saw one record; two calls may each see another.
            const auto either = [&](float value, float Expected::*field) {
                return value == expected[0].*field || value == expected[1].*field;
            };
            mixed += !(either(cap, &Expected::cap) && either(formulaCap, &Expected::formulaCap) &&
                       either(gain, &Expected::gain) && either(level, &Expected::level));
            second += gain == expected[1].gain;
            ++n;
        }
        calls += n, torn += mixed, newer += second;
    };
    // The one thread that runs the level-up and the legendary reset, which write the game's data.
    const auto levelUps = [&] {
        long n = 0, mixed = 0;
#if !TALVANE_AE
        CapturedFloat captured;
#endif
        while (!done.load(std::memory_order_relaxed)) {
            game.PerkCount() = 0;
            ModifyPerkPool_Hook(1);
            const int perks = game.PerkCount();
            ImproveAttributeWhenLevelUp_Hook(levelUp, 0);
            // The attribute's points and its carry weight come from one call, so from one file.
            bool oneFile = false;
            for (const Expected& e : expected)
                oneFile = oneFile || (amount.value.u == e.stamina && carry.value.f == e.carryWeight);
            bool whole = oneFile && (perks == expected[0].perks || perks == expected[1].perks);
#if !TALVANE_AE
            // The hook's own capture lives once per process, and another test watches it.
            ApplyLegendaryReset(captured, reset, 100.0f, 10);
            whole = whole && (reset.value.f == expected[0].reset || reset.value.f == expected[1].reset);
            RaiseSkillLevel_Hook(game.player, 10, 2);
#endif
            mixed += !whole;
            ++n;
        }
        calls += n, torn += mixed;
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(readRules);
    threads.emplace_back(levelUps);
    // Another loader asks for reloads on a thread of its own while the host's messages do.
    std::atomic<int> otherChanged{0};
    constexpr int kReloads = 100;
    threads.emplace_back([&] {
        for (int i = 0; i < kReloads; ++i) {
            otherChanged += ReloadConfig(ini) == Reload::Changed;
        }
    });
    int changed = 0;
    for (int i = 1; i <= kReloads; ++i) {
        Save(ini, FileText(kFiles[i % 2]));
        changed += ReloadConfig(ini) == Reload::Changed;
    }
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(torn.load(), 0) << "calls that mixed two records, of " << calls.load();
    EXPECT_GT(newer.load(), 0) << "the rules never saw the second file: the test proved nothing";
    EXPECT_EQ(changed + otherChanged.load(), kReloads) << "each file saved was put in use by one reload";
    EXPECT_EQ(SettingsInUse().SkillCaps[4], kFiles[0].cap) << "the last file saved is the one in use";
    for (const std::string& line : LogLines()) {
        const bool known = line.rfind("Settings reloaded from ", 0) == 0 || line.rfind("Settings unchanged ", 0) == 0;
        EXPECT_TRUE(known) << "a line the reloads never write: " << line;
    }
}

// Game threads log while a reload does: every line reaches the file whole, once, and each
// thread's lines in the order it wrote them.
TEST_F(ReloadThreadsTest, LogLinesFromSeveralThreadsStayWhole) {
    const std::string ini = dir_ + "/Talvane.ini";
    Save(ini, FileText(kFiles[0]));
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) IDebugLog::Message("thread %d line %d of the game's own lines", t, i);
        });
    }
    threads.emplace_back([&] {
        for (int i = 1; i <= 20; ++i) {
            Save(ini, FileText(kFiles[i % 2]));
            ReloadConfig(ini);
        }
    });
    for (auto& t : threads) t.join();

    int next[kThreads] = {};
    int reloadLines = 0;
    for (const std::string& line : LogLines()) {
        int t = -1, i = -1, end = 0;
        if (std::sscanf(line.c_str(), "thread %d line %d of the game's own lines%n", &t, &i, &end) == 2 &&
            end == static_cast<int>(line.size()) && t >= 0 && t < kThreads) {
            EXPECT_EQ(i, next[t]) << "thread " << t << ": a line lost, repeated or out of order";
            next[t] = i + 1;
        } else {
            EXPECT_TRUE(line.rfind("Settings reloaded from ", 0) == 0) << "a torn line: " << line;
            ++reloadLines;
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
    EXPECT_EQ(reloadLines, 20);
}

}  // namespace
