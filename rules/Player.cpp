#include "rules/Rules.h"

uint32_t SkillLevelKey(float level) {
    // The bounds are the int64 range as floats: -2^63 is exact, 2^63 is the first value above.
    if (!(level >= -9223372036854775808.0f && level < 9223372036854775808.0f)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(level)));
}

float PlayerBaseSkill(uint32_t id) { return GetBaseActorValue(PlayerActorValueOwner(), id); }

uint32_t PlayerCharacterLevel() { return GetLevel(PlayerObject()); }
