// LookupGameSetting over a hand-built collection: its own name table with two virtual slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address/GameItems.h"

namespace {

// Checks a lookup that walks a chained hash table inside a fake game object laid out in raw bytes.
// The lookup gets from a global address to a pointer variable, from there to the object, and calls
// the table's hash and compare functions through a hand-made virtual table. Those fakes record
// their arguments in globals, which the tests compare with the expected chain walk.
struct Node {
    Node* next;
    const char* name;
    GameSetting* record;
};

// What the fake slots saw, to check the arguments the lookup hands them.
const void* g_seenSelf = nullptr;
std::vector<std::string> g_seenCompares;  // "wanted|nodeName"

// Takes the object as a plain first argument, where a member function would get its this pointer.
// Hashing by length makes collisions easy to arrange.
uint32_t KeyToBucket(void* self, const char* name) {
    g_seenSelf = self;
    return static_cast<uint32_t>(std::strlen(name) % 3);
}

bool KeysEqual(void* self, const char* wanted, const char* nodeName) {
    g_seenSelf = self;
    g_seenCompares.push_back(std::string(wanted) + "|" + nodeName);
    return std::strcmp(wanted, nodeName) == 0;
}

// Slot 0 is null, so a lookup calling it would crash; hashing is slot 1, comparing slot 2.
void* g_vtbl[] = {nullptr, reinterpret_cast<void*>(&KeyToBucket), reinterpret_cast<void*>(&KeysEqual)};

// The nodes, buckets and variable point into this same object, so a copy would still refer to the
// original.
struct Fixture {
    GameSetting perks{nullptr, {}}, carry{nullptr, {}}, legendary{nullptr, {}};
    // Names by length % 3: "iAVDhmsLevelUp" 14 -> 2, "fLevelUpCarryWeightMod" 22 -> 1,
    // "fLegendarySkillResetValue" 25 -> 1; bucket 0 stays empty.
    Node legendaryNode{nullptr, "fLegendarySkillResetValue", &legendary};
    Node carryNode{&legendaryNode, "fLevelUpCarryWeightMod", &carry};
    Node perksNode{nullptr, "iAVDhmsLevelUp", &perks};
    Node* buckets[3] = {nullptr, &carryNode, &perksNode};
    // Ends right after the last field written: the 8-byte array pointer at 0x128 reaches 0x130.
    alignas(8) unsigned char collection[0x130] = {};
    void* variable = nullptr;  // the game's pointer variable

    Fixture() {
        // A pointer variable is needed because memcpy from g_vtbl itself would copy its first
        // entry, not its address.
        void** vtbl = g_vtbl;
        Node** array = buckets;
        std::memcpy(collection + 0x118, &vtbl, sizeof(vtbl));
        const uint32_t count = 3;
        std::memcpy(collection + 0x120, &count, sizeof(count));
        std::memcpy(collection + 0x128, &array, sizeof(array));
        variable = collection;
    }
};

class LookupGameSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_gameSettingCollection.GetUIntPtr();
        // The global holds the address of the pointer variable, not of the collection, so tests
        // can clear either level.
        g_gameSettingCollection = reinterpret_cast<uintptr_t>(&fx_.variable);
        g_seenCompares.clear();
        g_seenSelf = nullptr;
    }
    // The global outlives the fixture, whose address would otherwise dangle.
    void TearDown() override { g_gameSettingCollection = saved_; }

    Fixture fx_;
    uintptr_t saved_ = 0;
};

}  // namespace

TEST_F(LookupGameSettingTest, FindsRecordsAlongTheChain) {
    struct Case {
        const char* name;
        GameSetting* expected;
        std::vector<std::string> compares;
    } cases[] = {
        {"iAVDhmsLevelUp", &fx_.perks, {"iAVDhmsLevelUp|iAVDhmsLevelUp"}},
        {"fLevelUpCarryWeightMod", &fx_.carry, {"fLevelUpCarryWeightMod|fLevelUpCarryWeightMod"}},
        {"fLegendarySkillResetValue", &fx_.legendary,
         {"fLegendarySkillResetValue|fLevelUpCarryWeightMod", "fLegendarySkillResetValue|fLegendarySkillResetValue"}},
        // Missing: the whole chain of its bucket is asked, then nothing.
        {"fMissingSettingName", nullptr,
         {"fMissingSettingName|fLevelUpCarryWeightMod", "fMissingSettingName|fLegendarySkillResetValue"}},
        {"iNotThere", nullptr, {}},  // 9 -> bucket 0, empty
    };
    for (const Case& c : cases) {
        g_seenCompares.clear();
        EXPECT_EQ(LookupGameSetting(c.name), c.expected) << c.name;
        EXPECT_EQ(g_seenCompares, c.compares) << c.name;
        // The functions must receive the embedded table at 0x118, where its virtual table pointer
        // lies, not the collection's start.
        EXPECT_EQ(g_seenSelf, fx_.collection + 0x118) << c.name;
    }
}

TEST_F(LookupGameSettingTest, NoCollectionFindsNothing) {
    fx_.variable = nullptr;  // the game has not made it yet
    EXPECT_EQ(LookupGameSetting("iAVDhmsLevelUp"), nullptr);
    EXPECT_TRUE(g_seenCompares.empty());

    g_gameSettingCollection = 0;  // the variable itself was not found
    EXPECT_EQ(LookupGameSetting("iAVDhmsLevelUp"), nullptr);

    // Both pointer levels are made valid again, so the missing bucket array is the only reason
    // left to find nothing.
    g_gameSettingCollection = reinterpret_cast<uintptr_t>(&fx_.variable);
    fx_.variable = fx_.collection;
    Node** none = nullptr;
    std::memcpy(fx_.collection + 0x128, &none, sizeof(none));  // no bucket array
    EXPECT_EQ(LookupGameSetting("iAVDhmsLevelUp"), nullptr);
}
