#pragma once
// The script extender's records, as far as this plugin reads or fills them. Only the fields
// named here are relied on; the rest of each record belongs to the host.
#include <cstddef>
#include <cstdint>

// Passed by the host to SKSEPlugin_Query and SKSEPlugin_Load.
struct SKSEInterface {
    uint32_t skseVersion;     // packed: major << 24 | minor << 16 | build << 4 | sub-build
    uint32_t runtimeVersion;  // packed the same way
    uint32_t reserved08;
    uint32_t isEditor;        // non-zero inside the game's editor
    void* (*QueryInterface)(uint32_t id);  // the host's other interfaces; null when it has none
    uint32_t (*GetPluginHandle)();         // this plugin's handle, answered inside Query and Load only
};
static_assert(offsetof(SKSEInterface, skseVersion) == 0, "host record layout");
static_assert(offsetof(SKSEInterface, runtimeVersion) == 4, "host record layout");
static_assert(offsetof(SKSEInterface, isEditor) == 12, "host record layout");
static_assert(offsetof(SKSEInterface, QueryInterface) == 16, "host record layout");
static_assert(offsetof(SKSEInterface, GetPluginHandle) == 24, "host record layout");

// The host's messaging interface, QueryInterface(kInterfaceMessaging). A listener registered for
// the sender "SKSE" is called on the game's main thread with the host's messages.
constexpr uint32_t kInterfaceMessaging = 5;

struct SKSEMessage {
    const char* sender;
    uint32_t type;
    uint32_t dataLen;
    void* data;
};
static_assert(offsetof(SKSEMessage, type) == 8, "host record layout");
static_assert(offsetof(SKSEMessage, dataLen) == 12, "host record layout");
static_assert(offsetof(SKSEMessage, data) == 16, "host record layout");

using SKSEMessageListener = void (*)(SKSEMessage* message);

struct SKSEMessagingInterface {
    uint32_t interfaceVersion;  // 2 today
    bool (*RegisterListener)(uint32_t pluginHandle, const char* sender, SKSEMessageListener listener);
    void* dispatch;  // for messages of a plugin's own; not used
    void* getEventDispatcher;
};
static_assert(offsetof(SKSEMessagingInterface, RegisterListener) == 8, "host record layout");
static_assert(sizeof(SKSEMessagingInterface) == 32, "host record layout");

// The host's message types that concern the settings.
constexpr uint32_t kMessagePreLoadGame = 2;  // a saved game is about to load; data: its name
constexpr uint32_t kMessageNewGame = 7;      // a new game starts

// Filled by Talvane's SKSEPlugin_Query; owned by the host.
struct PluginInfo {
    uint32_t infoVersion;
    const char* name;
    uint32_t version;
};
static_assert(offsetof(PluginInfo, infoVersion) == 0, "host record layout");
static_assert(offsetof(PluginInfo, name) == 8, "host record layout");
static_assert(offsetof(PluginInfo, version) == 16, "host record layout");

// Exported by TalvaneAE as SKSEPlugin_Version; the host reads it before calling any code.
struct SKSEPluginVersionData {
    uint32_t dataVersion;
    uint32_t pluginVersion;
    char name[256];
    char author[256];
    char supportEmail[252];
    uint32_t versionIndependenceEx;
    uint32_t versionIndependence;
    uint32_t compatibleVersions[16];  // ended by 0
    uint32_t seVersionRequired;
};
static_assert(offsetof(SKSEPluginVersionData, pluginVersion) == 4, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, name) == 8, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, author) == 264, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, supportEmail) == 520, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, versionIndependenceEx) == 772, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, versionIndependence) == 776, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, compatibleVersions) == 780, "host record layout");
static_assert(offsetof(SKSEPluginVersionData, seVersionRequired) == 844, "host record layout");
static_assert(sizeof(SKSEPluginVersionData) == 848, "host record layout");

// versionIndependence flags.
constexpr uint32_t kIndependentBySignatures = 2;  // game addresses found by signatures only
constexpr uint32_t kIndependentStructs1_6 = 4;    // game structures in their 1.6 layout
