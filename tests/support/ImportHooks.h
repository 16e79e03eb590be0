// Wrappers patched into the library's imports: counts of its drawing calls, and an allocation that fails
// on demand.
#pragma once

#include <windows.h>

// Counts of the library's drawing calls, taken by wrappers patched into its imports.
struct DrawingCalls {
    int getDC, releaseDC, createBrush, deleteObject, fillRect;
    HWND dcWindow, releasedWindow;
    HDC dc, releasedDC, filledDC;
    COLORREF brushColour;
    HBRUSH brush, filledBrush, deletedObject;
    RECT filled;
};
extern DrawingCalls g_Drawing;
extern bool g_FailAllocation;  // makes the library's instance allocation fail
void HookLibraryImports(HMODULE module);
