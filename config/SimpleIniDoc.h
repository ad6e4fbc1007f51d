#pragma once
// SimpleIni as the plugin uses it: 8-bit characters, case-insensitive names, the plain 8-bit
// converter. Debian's header keeps its template bodies behind SI_IMPLEMENTATION.
//
// SI_NO_CONVERSION keeps SimpleIni from picking its Win32 converter in the Windows build, which
// would pull <windows.h> into the configuration code and order names with the locale's MBCS
// rules; names here are ASCII, compared without regard to A-Z case on both builds.
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>
