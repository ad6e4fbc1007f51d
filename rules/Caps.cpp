#include "common/IDebugLog.h"
#include "rules/Rules.h"

namespace {
// What the game itself allows a skill whose id is not one of the 18.
constexpr float kFallbackCap = 100.0f;
}  // namespace

float GetSkillCap_Hook(uint32_t id) {
    const uint32_t index = id - 6;
    if (index > 17) {
#if TALVANE_AE
        IDebugLog::Message("GetSkillCap_Hook bad skill: %u", id);
#endif
        return kFallbackCap;
    }
    return static_cast<float>(SettingsInUse().SkillCaps[index]);
}

// The two formula-cap rules run for every actor-value read of every actor: the in-range path is
// one load of the settings in use, one table slot and one conversion, nothing else. It is the
// likely one, and is laid out straight through: the compiler would otherwise put the load of the
// settings out of line, behind a jump.
#if defined(__GNUC__)
#define TALVANE_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define TALVANE_LIKELY(x) (x)
#endif

#if TALVANE_AE
float GetEffectiveSkillLevel_Hook(uint32_t id, float value) {
    const uint32_t index = id - 6;
    const float cap =
        TALVANE_LIKELY(index <= 17) ? static_cast<float>(SettingsInUse().SkillFormulaCaps[index]) : kFallbackCap;
    if (value >= cap) return cap;
    if (value <= 0.0f) return 0.0f;
    return value;  // also a NaN, which fails both tests
}
#else
float GetCurrentActorValue_Hook(void* owner, uint32_t id) {
    const float value = GetCurrentActorValue_Unpatched(owner, id);
    const uint32_t index = id - 6;
    if (!TALVANE_LIKELY(index <= 17)) return value;
    const float cap = static_cast<float>(SettingsInUse().SkillFormulaCaps[index]);
    return cap < value ? cap : value;
}
#endif
