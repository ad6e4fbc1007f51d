#pragma once
// A stand-in for the parts of the running game that the rules reach: the player object with its
// actor values, level, perk count and skill-progress record, the game-setting collection laid out
// as the game lays it out, and the game functions the rules call. Install() points every located
// item and unpatched entry at this fake; the fake functions reach it through Current().
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "address/GameItems.h"
#include "config/Settings.h"
#include "rules/Rules.h"

namespace fake {

// One call of the unpatched ImprovePlayerSkillPoints, with the skill data as it was on entry.
struct Grant {
    void* record;
    uint32_t id;
    float amount;
    uint64_t a4;
    uint32_t a5;
    uint8_t a6;
    bool a7;
    float progressOnEntry;
    float thresholdOnEntry;
};

struct LevelUpCall {
    void* levelUp;
    uint8_t v;
    int32_t amountSetting;      // "iAVDhmsLevelUp" as the game's step found it
    float carryWeightSetting;   // "fLevelUpCarryWeightMod" as the game's step found it
};

// The settings as a fresh Talvane.ini leaves them, in start-up's record and in use (a test
// before may have published a reloaded one).
inline void ResetSettings() {
    PublishSettings(Settings);
    Settings = SettingsRecord{};
    Settings.Version = kConfigVersion;
    Settings.bHideLegendaryButton = true;
    Settings.iSkillLevelEnableLegendary = 100;
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        Settings.SkillCaps.Set(i, 100);
        Settings.SkillFormulaCaps.Set(i, 100);
        Settings.SkillExpGainMults.Set(i, 1.0f);
        Settings.LevelSkillExpMults.Set(i, 1.0f);
        Settings.SkillExpGainMultsByBaseSkillLevel[i].Insert(1, 1.0f);
        Settings.SkillExpGainMultsByCharacterLevel[i].Insert(1, 1.0f);
        Settings.LevelSkillExpMultsByBaseSkillLevel[i].Insert(1, 1.0f);
        Settings.LevelSkillExpMultsByCharacterLevel[i].Insert(1, 1.0f);
    }
    Settings.PerksAtLevelUp.Insert(1, 1.0f);
    Settings.HealthAtLevelUp.Insert(1, 10);
    Settings.MagickaAtLevelUp.Insert(1, 10);
    Settings.StaminaAtLevelUp.Insert(1, 10);
    Settings.CarryWeightAtHealthLevelUp.Insert(1, 0);
    Settings.CarryWeightAtMagickaLevelUp.Insert(1, 0);
    Settings.CarryWeightAtStaminaLevelUp.Insert(1, 5);
}

template <typename T>
void SetTable(LevelTable<T>& table, std::initializer_list<std::pair<uint32_t, T>> entries) {
    table.Clear();
    for (const auto& e : entries) table.Insert(e.first, e.second);
}

class Game {
public:
    // --- the player ------------------------------------------------------------------------------
    alignas(16) unsigned char player[0xC00] = {};
    void* playerVariable = player;  // the game's player pointer variable
    std::map<uint32_t, float> baseValues;  // by actor-value id; a missing id reads 0
    uint16_t characterLevel = 1;
#if !TALVANE_AE
    struct ProgressRecord {
        void* skillData;
    } progressRecord{};
    alignas(16) unsigned char skillData[GameLayout::kSkillDataThreshold + GameLayout::kSkillDataStride * kSkillCount] = {};
#endif

    // --- the game's grant: records every call; when simulate is set it also acts as the game
    // does: skip at the cap, otherwise add the amount and level up once the threshold is met.
    std::vector<Grant> grants;
    bool simulateGrant = false;
    float thresholdAfterLevelUp = 0.0f;  // the threshold the game sets after its level-up

    // --- GetSkillCoefficients -------------------------------------------------------------------
    bool coefficientsFilled = false;
    float coefficientMult = 1.0f, coefficientOffset = 0.0f;
    std::vector<float> coefficientInputs;  // the four initial values of the last call

    // --- the other game functions ----------------------------------------------------------------
    float levelExpFactor = 3.0f;  // GetLevelExpForSkillLevel(x) = x * factor
    float currentValue = 0.0f;    // what the unpatched GetCurrentActorValue answers
    void* currentValueOwner = nullptr;  // and the arguments it got (any actor may ask)
    uint32_t currentValueId = 0;
    uint64_t levelUpResult = 0x1122334455667788ull;
    std::vector<LevelUpCall> levelUps;
    int unexpectedOwner = 0;  // calls that reached the game with something other than the player

    // --- the game-setting collection, as the game lays it out -------------------------------------
    alignas(16) unsigned char collection[0x140] = {};
    void* collectionVariable = collection;

    Game() {
#if !TALVANE_AE
        progressRecord.skillData = skillData;
        *reinterpret_cast<void**>(player + GameLayout::kPlayerSkillProgress) = &progressRecord;
#endif
        nameTableVtbl_[0] = nullptr;
        nameTableVtbl_[1] = reinterpret_cast<void*>(&KeyToBucket);
        nameTableVtbl_[2] = reinterpret_cast<void*>(&KeysEqual);
        std::memset(buckets_, 0, sizeof(buckets_));
        void** vtblSlot = reinterpret_cast<void**>(collection + 0x118);
        *vtblSlot = nameTableVtbl_;
        *reinterpret_cast<uint32_t*>(collection + 0x120) = kBucketCount;
        *reinterpret_cast<Node***>(collection + 0x128) = buckets_;
    }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    void Install() {
        s_current = this;
        g_thePlayer = reinterpret_cast<uintptr_t>(&playerVariable);
        g_gameSettingCollection = reinterpret_cast<uintptr_t>(&collectionVariable);
        GetBaseActorValue = reinterpret_cast<uintptr_t>(&FakeGetBaseActorValue);
        GetLevel = reinterpret_cast<uintptr_t>(&FakeGetLevel);
        GetSkillCoefficients = reinterpret_cast<uintptr_t>(&FakeGetSkillCoefficients);
        ImprovePlayerSkillPoints_Unpatched = &FakeImprovePlayerSkillPoints;
        ImproveAttributeWhenLevelUp_Unpatched = &FakeImproveAttributeWhenLevelUp;
#if !TALVANE_AE
        GetLevelExpForSkillLevel = reinterpret_cast<uintptr_t>(&FakeGetLevelExpForSkillLevel);
        GetCurrentActorValue_Unpatched = &FakeGetCurrentActorValue;
#endif
    }
    static Game& Current() { return *s_current; }

    uint8_t& PerkCount() { return player[GameLayout::kPlayerPerkCount]; }
    void* ActorValueOwner() { return player + GameLayout::kPlayerActorValueOwner; }
#if !TALVANE_AE
    float& Progress(uint32_t index) {
        return *reinterpret_cast<float*>(skillData + GameLayout::kSkillDataProgress + GameLayout::kSkillDataStride * index);
    }
    float& Threshold(uint32_t index) {
        return *reinterpret_cast<float*>(skillData + GameLayout::kSkillDataThreshold + GameLayout::kSkillDataStride * index);
    }
#endif

    // Adds a setting to the collection (in the bucket the table's own hash picks) and returns it.
    GameSetting& AddFloat(const char* name, float value) {
        GameSetting& s = AddSetting(name);
        s.value.f = value;
        return s;
    }
    GameSetting& AddInt(const char* name, int32_t value) {
        GameSetting& s = AddSetting(name);
        s.value.i = value;
        return s;
    }
    void RemoveCollection() { collectionVariable = nullptr; }

private:
    struct Node {
        Node* next;
        const char* name;
        GameSetting* record;
    };
    static constexpr uint32_t kBucketCount = 3;  // small, so that chains hold several nodes

    GameSetting& AddSetting(const char* name) {
        names_.emplace_back(name);
        records_.push_back(GameSetting{nullptr, {}});
        Node& node = nodes_.emplace_back(Node{nullptr, names_.back().c_str(), &records_.back()});
        const uint32_t bucket = KeyToBucket(collection + 0x118, name);
        node.next = buckets_[bucket];
        buckets_[bucket] = &node;
        return records_.back();
    }

    static uint32_t KeyToBucket(void*, const char* name) {
        uint32_t h = 0;
        for (const char* p = name; *p; ++p) h = h * 31 + static_cast<unsigned char>(*p);
        return h % kBucketCount;
    }
    static bool KeysEqual(void*, const char* wanted, const char* nodeName) { return std::strcmp(wanted, nodeName) == 0; }

    static float FakeGetBaseActorValue(void* owner, uint32_t id) {
        Game& g = Current();
        if (owner != g.ActorValueOwner()) ++g.unexpectedOwner;
        auto it = g.baseValues.find(id);
        return it == g.baseValues.end() ? 0.0f : it->second;
    }
    static uint16_t FakeGetLevel(void* actor) {
        Game& g = Current();
        if (actor != g.player) ++g.unexpectedOwner;
        return g.characterLevel;
    }
    static bool FakeGetSkillCoefficients(uint32_t, float* c1, float* c2, float* c3, float* c4) {
        Game& g = Current();
        g.coefficientInputs = {*c1, *c2, *c3, *c4};
        if (!g.coefficientsFilled) return false;
        *c1 = 7.0f;
        *c2 = 7.0f;
        *c3 = g.coefficientMult;
        *c4 = g.coefficientOffset;
        return true;
    }
    static void FakeImprovePlayerSkillPoints(void* record, uint32_t id, float amount, uint64_t a4, uint32_t a5,
                                             uint8_t a6, bool a7) {
        Game& g = Current();
        Grant grant{record, id, amount, a4, a5, a6, a7, 0.0f, 0.0f};
#if !TALVANE_AE
        const uint32_t index = id - 6;
        if (index < kSkillCount) {
            grant.progressOnEntry = g.Progress(index);
            grant.thresholdOnEntry = g.Threshold(index);
        }
        g.grants.push_back(grant);
        if (!g.simulateGrant || index >= kSkillCount) return;
        float& base = g.baseValues[id];
        if (base >= GetSkillCap_Hook(id)) return;
        float& progress = g.Progress(index);
        float& threshold = g.Threshold(index);
        // The level-up when the grant covers what the skill lacks, whatever the rounding of the sum.
        if (threshold > 0.0f && amount >= threshold - progress) {
            const float left = progress + amount - threshold;
            progress = left > 0.0f ? left : 0.0f;
            base += 1.0f;
            threshold = g.thresholdAfterLevelUp;
        } else {
            progress += amount;
        }
#else
        g.grants.push_back(grant);
#endif
    }
    static uint64_t FakeImproveAttributeWhenLevelUp(void* levelUp, uint8_t v) {
        Game& g = Current();
        LevelUpCall call{levelUp, v, 0, 0.0f};
        if (const GameSetting* s = g.Find("iAVDhmsLevelUp")) call.amountSetting = s->value.i;
        if (const GameSetting* s = g.Find("fLevelUpCarryWeightMod")) call.carryWeightSetting = s->value.f;
        g.levelUps.push_back(call);
        return g.levelUpResult;
    }
#if !TALVANE_AE
    static float FakeGetLevelExpForSkillLevel(float level) { return level * Current().levelExpFactor; }
    static float FakeGetCurrentActorValue(void* owner, uint32_t id) {
        Game& g = Current();
        g.currentValueOwner = owner;
        g.currentValueId = id;
        return g.currentValue;
    }
#endif

    const GameSetting* Find(const char* name) const {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return &records_[i];
        return nullptr;
    }

    void* nameTableVtbl_[3];
    Node* buckets_[kBucketCount];
    std::deque<std::string> names_;
    std::deque<GameSetting> records_;
    std::deque<Node> nodes_;
    static inline Game* s_current = nullptr;
};

// Each rule test starts from the default settings and a fresh game.
class RuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        game.Install();
    }
    void TearDown() override { EXPECT_EQ(game.unexpectedOwner, 0) << "a game function got another object than the player"; }

    Game game;
};

}  // namespace fake
