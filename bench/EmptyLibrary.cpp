// A DLL that does nothing, built like ours: the floor of loading and unloading a library.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*)
{
    return TRUE;
}
