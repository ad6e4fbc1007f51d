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
    void* reserved10;
    void (*GetPluginHandle)();  // called once; the handle itself is of no use to this plugin
};
static_assert(offsetof(SKSEInterface, skseVersion) == 0, "host record layout");
static_assert(offsetof(SKSEInterface, runtimeVersion) == 4, "host record layout");
static_assert(offsetof(SKSEInterface, isEditor) == 12, "host record layout");
static_assert(offsetof(SKSEInterface, GetPluginHandle) == 24, "host record layout");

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
