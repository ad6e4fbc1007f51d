#pragma once
// SimpleIni as the plugin uses it: 8-bit characters, case-insensitive names, the plain 8-bit
// converter. Debian's header keeps its template bodies behind SI_IMPLEMENTATION.
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#include <SimpleIni.h>
