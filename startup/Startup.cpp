#include "startup/Startup.h"

HINSTANCE gDllHandle = nullptr;
bool g_initialized = false;
