// Stand-ins for a broken plug-in, built four ways: no entry point, an entry point that never
// registers, one that fails, and one that registers a handler whose 'init' fails. Each counts the
// entry's 'clr ' for a test that keeps the library loaded itself.
#include <windows.h>

#include <cstdint>

#include "host/HostMessages.h"

static int s_EntryClears;

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*)
{
    return TRUE;
}

extern "C" __declspec(dllexport) int __cdecl FakeEntryClears()
{
    return s_EntryClears;
}

#ifndef FAKE_NO_ENTRY
#ifdef FAKE_HANDLER_FAILS
static int32_t __cdecl FailingHandler(uint32_t, void*, void*)
{
    return kResultOutOfMemory;  // 'init' and everything else
}
#endif

extern "C" __declspec(dllexport) int32_t __cdecl iTunesPluginMain(uint32_t code, void* record)
{
    if (code == FourCC("clr ")) {
        ++s_EntryClears;
        return kResultDone;
    }
#ifdef FAKE_HANDLER_FAILS
    RegistrationBlock block = {};
    block.header.blockSize = kRegistrationBlockSize;
    block.record.handler = FailingHandler;
    auto* init = static_cast<EntryInitRecord*>(record);
    return init->callback(init->cookie, FourCC("rvis"), &block);
#else
    (void)record;
    return FAKE_RESULT;  // and no registration
#endif
}
#endif
