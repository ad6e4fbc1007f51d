#include <cstdint>

#include "address/GameItems.h"

namespace {

// The collection's name table as GameItems.h documents it.
struct NameTable;
struct NameNode {
    NameNode* next;
    const char* name;
    GameSetting* record;
};
using KeyToBucket_t = uint32_t (*)(NameTable* self, const char* name);
using KeysEqual_t = bool (*)(NameTable* self, const char* wanted, const char* nodeName);

constexpr std::size_t kNameTable = 0x118;
constexpr std::size_t kBuckets = 0x128;
constexpr std::size_t kSlotKeyToBucket = 1;
constexpr std::size_t kSlotKeysEqual = 2;

template <typename T>
T ReadAt(const void* base, std::size_t offset) {
    return *reinterpret_cast<T const*>(static_cast<const char*>(base) + offset);
}

}  // namespace

GameSetting* LookupGameSetting(const char* name) {
    // The item is 0 when its signature was not found; the game fills the variable late in its
    // start-up, so it may still be null.
    if (!name || !g_gameSettingCollection.GetUIntPtr()) return nullptr;
    SettingCollectionMap* collection = *g_gameSettingCollection;
    if (!collection) return nullptr;

    auto* table = reinterpret_cast<NameTable*>(reinterpret_cast<char*>(collection) + kNameTable);
    void* const* vtbl = ReadAt<void* const*>(table, 0);
    auto keyToBucket = reinterpret_cast<KeyToBucket_t>(vtbl[kSlotKeyToBucket]);
    auto keysEqual = reinterpret_cast<KeysEqual_t>(vtbl[kSlotKeysEqual]);

    NameNode* const* buckets = ReadAt<NameNode* const*>(collection, kBuckets);
    if (!buckets) return nullptr;
    for (NameNode* node = buckets[keyToBucket(table, name)]; node; node = node->next) {
        if (keysEqual(table, name, node->name)) return node->record;
    }
    return nullptr;
}
