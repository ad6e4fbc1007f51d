// Plugins that the script extender's loader must refuse, unload or end the game for, one build per
// case (RECORD_CASE): each breaks one rule of the host's plugin interface and says on standard
// output what the host made it do ("plugin: attach", "plugin: load handle=1", "plugin: detach").
//
// 1.6 generation, an SKSEPlugin_Version record that is
//   1 good (flags 6, as TalvaneAE), its Load answering true
//   2 of record version 0            3 without a name        4 with the unknown flag 8
//   5 address library only (flag 1, no 1.6.629 layout)      6 asking for script extender 2.99.0
//   7 zero in the file and filled by a static constructor at run time
//   8 good, but its Load answers false and its detach asks for the plugin handle
//   9 good, but with the export table as lld writes it: function 0 empty, name ordinals from 1
//   10 no version independence, a list of compatible runtimes without the running one (1.5.97)
//   11 no version independence, a list holding 1.6.640 and 1.6.1170 (the two hosts' runtimes)
//   12 address library only, with the extra flag "no structures used" instead of the 1.6.629 layout
// 1.5 generation:
//   20 a query that answers true without a name   21 a query that answers false
//   22 SKSEPlugin_Query without SKSEPlugin_Load
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef RECORD_CASE
#error "RECORD_CASE selects the case"
#endif

namespace {

void Say(const char* what, unsigned value = 0) {
    std::printf(value ? "plugin: %s%u\n" : "plugin: %s\n", what, value);
    std::fflush(stdout);
}

struct HostInterface {
    uint32_t skseVersion;
    uint32_t runtimeVersion;
    uint32_t editorVersion;
    uint32_t isEditor;
    void* queryInterface;
    uint32_t (*getPluginHandle)();
};

uint32_t (*g_getPluginHandle)() = nullptr;

}  // namespace

#if RECORD_CASE < 20

struct VersionRecord {
    uint32_t dataVersion;
    uint32_t pluginVersion;
    char name[256];
    char author[256];
    char supportEmail[252];
    uint32_t independenceEx;
    uint32_t independence;
    uint32_t compatible[16];
    uint32_t seRequired;
};
static_assert(sizeof(VersionRecord) == 848, "the host copies 848 bytes");

#if RECORD_CASE == 7
extern "C" __declspec(dllexport) VersionRecord SKSEPlugin_Version;
VersionRecord SKSEPlugin_Version;
namespace {
struct FillAtRunTime {
    FillAtRunTime() {
        SKSEPlugin_Version.dataVersion = 1;
        SKSEPlugin_Version.pluginVersion = 1;
        std::strcpy(SKSEPlugin_Version.name, "RecordCase");
        SKSEPlugin_Version.independence = 6;
    }
} g_fill;
}  // namespace
#else
extern "C" __declspec(dllexport) const VersionRecord SKSEPlugin_Version = {
    RECORD_CASE == 2 ? 0u : 1u,
    1,
    {RECORD_CASE == 3 ? '\0' : 'R', 'e', 'c', 'o', 'r', 'd'},
    {},
    {},
    RECORD_CASE == 12 ? 1u : 0u,
    RECORD_CASE == 4 ? 2u | 8u : RECORD_CASE == 5 || RECORD_CASE == 12 ? 1u : RECORD_CASE >= 10 ? 0u : 6u,
    {RECORD_CASE == 10 ? 0x01050610u : RECORD_CASE == 11 ? 0x01062800u : 0u, RECORD_CASE == 11 ? 0x01064920u : 0u},
    RECORD_CASE == 6 ? (2u << 24 | 99u << 16) : 0u,
};
#endif

extern "C" __declspec(dllexport) bool SKSEPlugin_Load(const HostInterface* skse) {
    g_getPluginHandle = skse->getPluginHandle;
    Say("load handle=", g_getPluginHandle());
    return RECORD_CASE != 8;
}

#else

struct PluginInfo {
    uint32_t infoVersion;
    const char* name;
    uint32_t version;
};

extern "C" __declspec(dllexport) bool SKSEPlugin_Query(const HostInterface* skse, PluginInfo* info) {
    Say("query handle=", skse->getPluginHandle());
    info->infoVersion = 1;
    info->name = RECORD_CASE == 20 ? nullptr : "RecordCase";
    info->version = 1;
    return RECORD_CASE != 21;
}

#if RECORD_CASE != 22
extern "C" __declspec(dllexport) bool SKSEPlugin_Load(const HostInterface* skse) {
    Say("load handle=", skse->getPluginHandle());
    return true;
}
#endif

#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Say("attach");
    if (reason == DLL_PROCESS_DETACH) {
        Say("detach");
        // Outside the host's calls: the host ends the process here.
        if (RECORD_CASE == 8 && g_getPluginHandle) Say("handle after load=", g_getPluginHandle());
    }
    return TRUE;
}
