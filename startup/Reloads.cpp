// Settings reloaded while the game runs: when the script extender says that a saved game is about
// to load or that a new game starts, and when another loader calls LoadINIConfig.
#include "common/IDebugLog.h"
#include "config/Config.h"
#include "startup/HostRecords.h"
#include "startup/Startup.h"

namespace {

bool g_listening = false;

// The game's main thread, between two frames: a reload reads two small files and is done.
void OnHostMessage(SKSEMessage* message) {
    if (!message) return;
    switch (message->type) {
        case kMessagePreLoadGame:
            ReloadSettings("a saved game is about to load");
            break;
        case kMessageNewGame:
            ReloadSettings("a new game starts");
            break;
        default:
            break;
    }
}

}  // namespace

void ListenForReloads(const SKSEInterface* skse, uint32_t handle) {
    if (g_listening || !g_startupComplete) return;
    const auto* messaging = skse->QueryInterface
                                ? static_cast<const SKSEMessagingInterface*>(skse->QueryInterface(kInterfaceMessaging))
                                : nullptr;
    if (!messaging || !messaging->RegisterListener) {
        _MESSAGE("The script extender offers no messaging: the settings are read at start-up only");
        return;
    }
    if (!messaging->RegisterListener(handle, "SKSE", &OnHostMessage)) {
        _MESSAGE("The script extender refused to pass on its messages: the settings are read at start-up only");
        return;
    }
    g_listening = true;
    _MESSAGE("Settings are read again when a saved game loads or a new game starts");
}

void ReloadSettings(const char* why) {
    if (!g_startupComplete) return;
    _MESSAGE("Reading the settings again: %s", why);
    ReloadConfig(LoadedConfigPath());
}
