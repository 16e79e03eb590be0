// Stand-ins for a broken plug-in, built four ways: no entry point, an entry point that never
// registers, one that fails, and one that registers a block of another size than the player's.
#include <windows.h>

#include <cstdint>

#ifdef FAKE_BLOCK_SIZE
#include <cstring>

#include "host/HostMessages.h"
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*)
{
    return TRUE;
}

#ifdef FAKE_BLOCK_SIZE
static int32_t __cdecl Handler(uint32_t, void*, void*)
{
    return kResultDone;
}

// A registration whole in every field but its size; the player is to refuse it for that alone.
extern "C" __declspec(dllexport) int32_t __cdecl iTunesPluginMain(uint32_t code, void* record)
{
    if (code != FourCC("init"))
        return kResultDone;
    const auto* init = static_cast<const EntryInitRecord*>(record);
    RegistrationBlock block = {};
    block.header.blockSize = FAKE_BLOCK_SIZE;
    memcpy(block.record.name, "\x04" "Fake", 5);
    block.record.handler = Handler;
    block.record.minWidth = block.record.minHeight = 64;
    block.record.maxWidth = block.record.maxHeight = 32767;
    init->callback(init->cookie, FourCC("rvis"), &block);
    return kResultDone;
}
#elif !defined(FAKE_NO_ENTRY)
extern "C" __declspec(dllexport) int32_t __cdecl iTunesPluginMain(uint32_t, void*)
{
    return FAKE_RESULT;  // and no registration
}
#endif
