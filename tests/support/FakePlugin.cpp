// Stand-ins for a broken plug-in, built these ways: no entry point, an entry point that never
// registers, one that fails, one that registers a handler whose 'init' fails, one that registers a
// block of another size than the player's, one that registers whole but lets its player open no
// window, and ones that register whole and make one of the system's calls fail for their player (as a
// system may refuse it). Each counts the entry's 'clr ' for a test that keeps the library loaded itself.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "host/HostMessages.h"

#ifdef FAKE_REFUSES
#include <mmsystem.h>
#include <wincodec.h>

#include "harness/ImageSections.h"
#endif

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

#if defined(FAKE_BLOCK_SIZE) || defined(FAKE_NO_WINDOW) || defined(FAKE_REFUSES)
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

#ifdef FAKE_REFUSES
// The call named by FAKE_REFUSES fails in the player from its 'init' on, with an error of its own: the
// player's import of it is patched, or for the encoder's commit, the PNG encoder's table of methods.
constexpr MMRESULT kWaveError = MMSYSERR_NOMEM;
constexpr DWORD kUserError = ERROR_NOT_ENOUGH_MEMORY;
constexpr HRESULT kEncodeError = HRESULT_FROM_WIN32(ERROR_DISK_FULL);

static MMRESULT WINAPI RefusePrepare(HWAVEOUT, WAVEHDR*, UINT)
{
    return kWaveError;
}

static MMRESULT WINAPI RefuseWave(HWAVEOUT)
{
    return kWaveError;
}

static ATOM WINAPI RefuseClass(const WNDCLASSW*)
{
    SetLastError(kUserError);
    return 0;
}

static BOOL WINAPI RefuseArea(HWND, RECT*)
{
    SetLastError(kUserError);
    return FALSE;
}

// The screenshot's drawing calls, each refused as a system short of GDI resources refuses it.
static HDC WINAPI RefuseWindowDC(HWND)
{
    SetLastError(kUserError);
    return nullptr;
}

// GDI need not say why it failed: GetDC refused with the error an earlier call left, one that succeeded
// and set it anyway (as successful calls may).
static decltype(&GetClientRect) s_RealArea;

static BOOL WINAPI AreaLeavingAnError(HWND window, RECT* area)
{
    const BOOL done = s_RealArea(window, area);
    SetLastError(ERROR_GEN_FAILURE);
    return done;
}

static HDC WINAPI RefuseWindowDCSilently(HWND)
{
    return nullptr;
}

static HDC WINAPI RefuseMemoryDC(HDC)
{
    SetLastError(kUserError);
    return nullptr;
}

static HBITMAP WINAPI RefuseBitmap(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD)
{
    SetLastError(kUserError);
    return nullptr;
}

static BOOL WINAPI RefuseCopy(HDC, int, int, int, int, HDC, int, int, DWORD)
{
    SetLastError(kUserError);
    return FALSE;
}

static HRESULT STDMETHODCALLTYPE RefuseCommit(IWICBitmapEncoder*)
{
    return kEncodeError;
}

static bool PatchEncoderCommit()
{
    IWICImagingFactory* factory = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory))))
        factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    bool patched = false;
    if (encoder) {
        // IWICBitmapEncoder's methods: IUnknown's three, Initialize, GetContainerFormat, GetEncoderInfo,
        // SetColorContexts, SetPalette, SetThumbnail, SetPreview, CreateNewFrame, then Commit.
        void** commit = *reinterpret_cast<void***>(encoder) + 11;
        DWORD old;
        if (VirtualProtect(commit, sizeof *commit, PAGE_READWRITE, &old)) {
            *commit = reinterpret_cast<void*>(RefuseCommit);
            VirtualProtect(commit, sizeof *commit, old, &old);
            patched = true;
        }
        encoder->Release();
    }
    if (factory)
        factory->Release();
    return patched;
}

static bool Refuse(const char* call)
{
    const struct {
        const char *dll, *function;
        void* wrapper;
    } imports[] = {
        {"winmm.dll", "waveOutPrepareHeader", reinterpret_cast<void*>(RefusePrepare)},
        {"winmm.dll", "waveOutPause", reinterpret_cast<void*>(RefuseWave)},
        {"winmm.dll", "waveOutRestart", reinterpret_cast<void*>(RefuseWave)},
        {"user32.dll", "RegisterClassW", reinterpret_cast<void*>(RefuseClass)},
        {"user32.dll", "GetClientRect", reinterpret_cast<void*>(RefuseArea)},
        {"user32.dll", "GetDC", reinterpret_cast<void*>(RefuseWindowDC)},
        {"gdi32.dll", "CreateCompatibleDC", reinterpret_cast<void*>(RefuseMemoryDC)},
        {"gdi32.dll", "CreateDIBSection", reinterpret_cast<void*>(RefuseBitmap)},
        {"gdi32.dll", "BitBlt", reinterpret_cast<void*>(RefuseCopy)},
    };
    if (strcmp(call, "IWICBitmapEncoder::Commit") == 0)
        return PatchEncoderCommit();
    if (strcmp(call, "GetDC_silently") == 0) {
        HMODULE player = GetModuleHandleW(nullptr);
        s_RealArea = reinterpret_cast<decltype(s_RealArea)>(
            PatchImport(player, "user32.dll", "GetClientRect", reinterpret_cast<void*>(AreaLeavingAnError)));
        return s_RealArea && PatchImport(player, "user32.dll", "GetDC", reinterpret_cast<void*>(RefuseWindowDCSilently));
    }
    for (const auto& i : imports)
        if (strcmp(call, i.function) == 0)
            return PatchImport(GetModuleHandleW(nullptr), i.dll, i.function, i.wrapper) != nullptr;
    return false;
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
#ifdef FAKE_REFUSES
    if (!Refuse(FAKE_REFUSES))
        return kResultParamError;  // the player does not make that call: a test sees it say so
#endif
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
