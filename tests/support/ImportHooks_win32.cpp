// Wrappers patched into the library's imports.
#include "tests/support/ImportHooks.h"

#include <cstdio>

#include "harness/ImageSections.h"

// Puts counting wrappers between the library and the system. HookLibraryImports swaps the
// library's imports for them and keeps the real functions in the s_ pointers; each drawing wrapper
// notes its arguments in g_Drawing and then makes the real call, so drawing still happens.
// g_Drawing holds the latest call's values beside running counts, so a test clears it before the
// step it measures.
DrawingCalls g_Drawing;
bool g_FailAllocation;

// The real functions behind the wrappers.
static decltype(&GetDC) s_GetDC;
static decltype(&ReleaseDC) s_ReleaseDC;
static decltype(&FillRect) s_FillRect;
static decltype(&CreateSolidBrush) s_CreateSolidBrush;
static decltype(&DeleteObject) s_DeleteObject;
static void*(__cdecl* s_calloc)(size_t, size_t);

static HDC WINAPI CountGetDC(HWND window)
{
    ++g_Drawing.getDC;
    g_Drawing.dcWindow = window;
    return g_Drawing.dc = s_GetDC(window);
}

static int WINAPI CountReleaseDC(HWND window, HDC dc)
{
    ++g_Drawing.releaseDC;
    g_Drawing.releasedWindow = window;
    g_Drawing.releasedDC = dc;
    return s_ReleaseDC(window, dc);
}

static int WINAPI CountFillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    ++g_Drawing.fillRect;
    g_Drawing.filledDC = dc;
    // Copied by value, since the caller's rectangle may be gone when the test looks.
    g_Drawing.filled = *rect;
    g_Drawing.filledBrush = brush;
    return s_FillRect(dc, rect, brush);
}

static HBRUSH WINAPI CountCreateSolidBrush(COLORREF colour)
{
    ++g_Drawing.createBrush;
    g_Drawing.brushColour = colour;
    return g_Drawing.brush = s_CreateSolidBrush(colour);
}

static BOOL WINAPI CountDeleteObject(HGDIOBJ object)
{
    ++g_Drawing.deleteObject;
    g_Drawing.deletedObject = static_cast<HBRUSH>(object);
    return s_DeleteObject(object);
}

static void* __cdecl FailingCalloc(size_t count, size_t size)
{
    // Null is what calloc gives when memory runs out. The flag is read on every call and stays set
    // until someone clears it.
    return g_FailAllocation ? nullptr : s_calloc(count, size);
}

void HookLibraryImports(HMODULE module)
{
    struct Hook {
        const char* dll;
        const char* function;
        void* wrapper;
        // Where the real function's address goes, one of the s_ pointers above.
        void** original;
    };
    const Hook hooks[] = {
        {"user32.dll", "GetDC", reinterpret_cast<void*>(CountGetDC), reinterpret_cast<void**>(&s_GetDC)},
        {"user32.dll", "ReleaseDC", reinterpret_cast<void*>(CountReleaseDC), reinterpret_cast<void**>(&s_ReleaseDC)},
        {"user32.dll", "FillRect", reinterpret_cast<void*>(CountFillRect), reinterpret_cast<void**>(&s_FillRect)},
        {"gdi32.dll", "CreateSolidBrush", reinterpret_cast<void*>(CountCreateSolidBrush),
         reinterpret_cast<void**>(&s_CreateSolidBrush)},
        {"gdi32.dll", "DeleteObject", reinterpret_cast<void*>(CountDeleteObject),
         reinterpret_cast<void**>(&s_DeleteObject)},
        {"msvcrt.dll", "calloc", reinterpret_cast<void*>(FailingCalloc), reinterpret_cast<void**>(&s_calloc)},
    };
    for (const Hook& hook : hooks) {
        // The wrapper is in place before its s_ pointer is filled, so the library must not be
        // drawing or allocating meanwhile.
        void* original = PatchImport(module, hook.dll, hook.function, hook.wrapper);
        // Without the hook its count would stay 0 and a test expecting no drawing would pass for
        // nothing, so the whole program stops.
        if (!original) {
            fprintf(stderr, "the library does not import %s from %s\n", hook.function, hook.dll);
            ExitProcess(3);
        }
        *hook.original = original;
    }
    // Each newly hooked library starts from zero, with allocation working.
    g_Drawing = {};
    g_FailAllocation = false;
}
