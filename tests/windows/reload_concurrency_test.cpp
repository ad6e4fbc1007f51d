// Game threads run the rules while the settings are reloaded over and over: every call must see one
// record whole. Two files whose values all differ are put in place by turns and reloaded with the
// plugin's own reload; each rule call reads three values of its record and multiplies them, so a
// call that mixed two records gives a product that neither file gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/IDebugLog.h"
#include "config/Config.h"
#include "config/IniNames.h"
#include "tests/native/fake_game.h"

namespace {

using fake::RuleTest;

// All values prime, so that the products of any three identify the file each came from.
struct FileValues {
    uint32_t cap;
    int gain, gainBySkill, gainByCharacter;  // skill experience
    int level, levelBySkill, levelByCharacter;  // character experience from a skill level-up
};
const FileValues kFiles[2] = {{151, 2, 3, 5, 7, 11, 13}, {229, 17, 19, 23, 29, 31, 37}};

std::string FileText(const FileValues& v) {
    std::string text = "[General]\r\nVersion = 4\r\n[SkillCaps]\r\n";
    for (const char* key : ini::kIntegerKeys) text += std::string(key) + " = " + std::to_string(v.cap) + "\r\n";
    text += "[SkillExpGainMults]\r\n";
    for (const char* key : ini::kFloatKeys) text += std::string(key) + " = " + std::to_string(v.gain) + "\r\n";
    text += "[LevelSkillExpMults]\r\n";
    for (const char* key : ini::kFloatKeys) text += std::string(key) + " = " + std::to_string(v.level) + "\r\n";
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        const auto section = [&](const char* prefix, int value) {
            text += "[" + ini::SkillSection(prefix, i) + "]\r\n1 = " + std::to_string(value) + "\r\n";
        };
        section(ini::kSkillExpGainMultsByBaseSkillLevel, v.gainBySkill);
        section(ini::kSkillExpGainMultsByCharacterLevel, v.gainByCharacter);
        section(ini::kLevelSkillExpMultsByBaseSkillLevel, v.levelBySkill);
        section(ini::kLevelSkillExpMultsByCharacterLevel, v.levelByCharacter);
    }
    return text;
}

// The amount each game thread's last grant reached the game with.
float& Granted() {
    static thread_local float granted = 0.0f;
    return granted;
}
void RecordGrant(void*, uint32_t, float amount, uint64_t, uint32_t, uint8_t, bool) { Granted() = amount; }

TEST_F(RuleTest, EveryCallSeesOneRecordWhileReloadsGoOn) {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    const std::string dir = std::string(temp) + "talvane_reload_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    const std::string ini = dir + "\\Talvane.ini";
    IDebugLog::Open((dir + "\\Talvane.log").c_str());

    // The rules run on the fake game; the grants go to a recorder of each thread's own.
    const auto write = [&](int file) {
        std::ofstream out(ini, std::ios::binary | std::ios::trunc);
        out << FileText(kFiles[file]);
    };
    write(0);
    ASSERT_EQ(ReloadConfig(ini), Reload::Changed);
    ImprovePlayerSkillPoints_Unpatched = &RecordGrant;
    game.baseValues[10] = 50.0f;
    game.characterLevel = 20;

    float gains[2], levels[2], caps[2];
    for (int f = 0; f < 2; ++f) {
        const FileValues& v = kFiles[f];
        caps[f] = static_cast<float>(v.cap);
        gains[f] = static_cast<float>(v.gain * v.gainBySkill * v.gainByCharacter);
        levels[f] = static_cast<float>(v.level * v.levelBySkill * v.levelByCharacter);
    }

    constexpr int kReloads = 1000;
    constexpr int kThreads = 3;
    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, torn{0};
    std::atomic<long> seen[2] = {{0}, {0}};
    const auto play = [&] {
        long n = 0;
        while (!done.load(std::memory_order_relaxed)) {
            const float cap = GetSkillCap_Hook(10);
            ImprovePlayerSkillPoints_Hook(nullptr, 10, 1.0f, 0, 0, 0, false);
            const float gain = Granted();
            // Talvane passes a skill level that the game turns into experience (the fake's factor
            // 3); TalvaneAE the experience itself.
            const float level = ImproveLevelExpBySkillLevel_Hook(1.0f, 10) / (TALVANE_AE ? 1.0f : 3.0f);
            // Each call on its own saw one of the two records, never a mix of them.
            const bool whole = (gain == gains[0] || gain == gains[1]) && (level == levels[0] || level == levels[1]) &&
                               (cap == caps[0] || cap == caps[1]);
            if (!whole) torn.fetch_add(1, std::memory_order_relaxed);
            seen[gain == gains[1] ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
            ++n;
        }
        calls.fetch_add(n);
    };
    std::vector<std::thread> players;
    for (int i = 0; i < kThreads; ++i) players.emplace_back(play);

    int changed = 0;
    for (int i = 1; i <= kReloads; ++i) {
        write(i % 2);
        changed += ReloadConfig(ini) == Reload::Changed;
    }
    done = true;
    for (auto& t : players) t.join();
    IDebugLog::Close();

    EXPECT_EQ(changed, kReloads) << "every reload put the other file's record in use";
    EXPECT_EQ(torn.load(), 0) << "calls that mixed two records, of " << calls.load();
    EXPECT_GT(seen[0].load(), 0);
    EXPECT_GT(seen[1].load(), 0) << "the rules never saw the second file: the test proved nothing";
    std::printf("%ld rule calls on %d threads during %d reloads: %ld saw the first file, %ld the second\n",
                calls.load(), kThreads, kReloads, seen[0].load(), seen[1].load());
    DeleteFileA(ini.c_str());
    DeleteFileA((dir + "\\Talvane.log").c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace
