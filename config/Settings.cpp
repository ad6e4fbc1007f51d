#include "config/Settings.h"

#include "config/IniNames.h"

const char* const kSkillNames[kSkillCount] = {
    "OneHanded", "TwoHanded",  "Marksman",    "Block",       "Smithing",    "HeavyArmor",
    "LightArmor", "Pickpocket", "LockPicking", "Sneak",       "Alchemy",     "SpeechCraft",
    "Alteration", "Conjuration", "Destruction", "Illusion",   "Restoration", "Enchanting",
};

namespace ini {

const char* const kIntegerKeys[kSkillCount] = {
    "iOneHanded",  "iTwoHanded",   "iMarksman",    "iBlock",     "iSmithing",    "iHeavyArmor",
    "iLightArmor", "iPickpocket",  "iLockPicking", "iSneak",     "iAlchemy",     "iSpeechCraft",
    "iAlteration", "iConjuration", "iDestruction", "iIllusion",  "iRestoration", "iEnchanting",
};

const char* const kFloatKeys[kSkillCount] = {
    "fOneHanded",  "fTwoHanded",   "fMarksman",    "fBlock",     "fSmithing",    "fHeavyArmor",
    "fLightArmor", "fPickpocket",  "fLockPicking", "fSneak",     "fAlchemy",     "fSpeechCraft",
    "fAlteration", "fConjuration", "fDestruction", "fIllusion",  "fRestoration", "fEnchanting",
};

}  // namespace ini

SettingsRecord Settings;
