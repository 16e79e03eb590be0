// The tests' own windows and their pixels.
#include "tests/support/TestWindow.h"

#include <cstdio>

#include "apps/common/WinText.h"
#include "harness/DrawingWindow.h"

HWND CreateTestWindow(int width, int height)
{
    HWND window = CreateDrawingWindow(width, height, L"Lumawinky test");
    // Without it every later pixel would be the screen's: the caller asserts on null, this says why.
    if (!window)
        fprintf(stderr, "cannot create a test window: %s\n", SystemMessage(GetLastError()).c_str());
    return window;
}

void FillMarker(HWND window, COLORREF colour)
{
    PumpMessages();
    RECT client;
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

COLORREF PixelAt(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    COLORREF pixel = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return pixel;
}
