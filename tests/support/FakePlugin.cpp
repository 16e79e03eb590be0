// Stand-ins for a broken plug-in, built three ways: no entry point, an entry point that never
// registers, and one that fails.
#include <windows.h>

#include <cstdint>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*)
{
    return TRUE;
}

#ifndef FAKE_NO_ENTRY
extern "C" __declspec(dllexport) int32_t __cdecl iTunesPluginMain(uint32_t, void*)
{
    return FAKE_RESULT;  // and no registration
}
#endif
