#pragma once
// The game address table of this runtime and the installation of every patch (one file per
// runtime, Hook_Skill_<variant>.cpp, over the shared machinery of Hook_SkillPatch.h).

// Locates every game item of this runtime by signature and logs each result. Returns false when
// an item the patches need was not found (or, in TalvaneAE, the whole-level raise's call site is
// not a call): the caller then writes nothing.
bool InitRVA();

// InitRVA, then every patch in order. Checks every item and site before the first write; on any
// failure nothing is written, the cause is logged, and the result is false.
bool Hook_Skill_Commit();
