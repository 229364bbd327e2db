// The Windows DLL's entry routine: the library has nothing to set up or tear down, so it
// reports success for every reason (process and thread attach and detach).
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
