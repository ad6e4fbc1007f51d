// Library entry point and host exports. (Filled in with the start-up work.)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
