// The tests' own windows and their pixels, read back.
#pragma once

#include <windows.h>

// A visible top-level window with a client area of width x height that paints nothing itself.
HWND CreateTestWindow(int width, int height);
void FillMarker(HWND window, COLORREF colour);
// A window of the test's own for as long as it lives: Wine's desktop is then never started by one of the
// programs a test runs, which would leave it holding that program's output open.
struct HeldWindow {
    HWND window = CreateTestWindow(64, 64);
    ~HeldWindow() { DestroyWindow(window); }
};
COLORREF PixelAt(HWND window, int x, int y);
