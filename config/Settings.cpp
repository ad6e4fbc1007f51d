#include "config/Settings.h"

const char* const kSkillNames[kSkillCount] = {
    "OneHanded", "TwoHanded",  "Marksman",    "Block",       "Smithing",    "HeavyArmor",
    "LightArmor", "Pickpocket", "LockPicking", "Sneak",       "Alchemy",     "SpeechCraft",
    "Alteration", "Conjuration", "Destruction", "Illusion",   "Restoration", "Enchanting",
};

SettingsRecord Settings;
