// Stand-ins for a broken plug-in, built six ways: no entry point, an entry point that never
// registers, one that fails, one that registers a handler whose 'init' fails, one that registers a
// block of another size than the player's, and one that registers whole but lets its player open no
// window. Each counts the entry's 'clr ' for a test that keeps the library loaded itself.
#include <windows.h>

#include <cstdint>
#include <cstring>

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

#if defined(FAKE_BLOCK_SIZE) || defined(FAKE_NO_WINDOW)
#ifndef FAKE_BLOCK_SIZE
#define FAKE_BLOCK_SIZE kRegistrationBlockSize
#endif

static int32_t __cdecl Handler(uint32_t, void*, void*)
{
    return kResultDone;
}
#endif

#ifdef FAKE_NO_WINDOW
// The player's thread creates no window while the plug-in is loaded, the refusal leaving a last error
// of its own; the plug-in's end leaves another, for the player to be seen naming the right one.
constexpr DWORD kWindowError = ERROR_ACCESS_DENIED, kSentinelError = ERROR_CANCELLED;
static HHOOK s_Hook;

static LRESULT CALLBACK RefuseWindows(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        SetLastError(kWindowError);
        return 1;
    }
    return CallNextHookEx(s_Hook, code, wParam, lParam);
}
#endif

extern "C" __declspec(dllexport) int32_t __cdecl iTunesPluginMain(uint32_t code, void* record)
{
    if (code == FourCC("clr ")) {
        ++s_EntryClears;
#ifdef FAKE_NO_WINDOW
        UnhookWindowsHookEx(s_Hook);
        SetLastError(kSentinelError);
#endif
        return kResultDone;
    }
#if defined(FAKE_HANDLER_FAILS)
    RegistrationBlock block = {};
    block.header.blockSize = kRegistrationBlockSize;
    block.record.handler = FailingHandler;
    auto* init = static_cast<EntryInitRecord*>(record);
    return init->callback(init->cookie, FourCC("rvis"), &block);
#elif defined(FAKE_BLOCK_SIZE)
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
#ifdef FAKE_NO_WINDOW
    s_Hook = SetWindowsHookExW(WH_CBT, RefuseWindows, nullptr, GetCurrentThreadId());
#endif
    return kResultDone;
#else
    (void)record;
    return FAKE_RESULT;  // and no registration
#endif
}
#endif
