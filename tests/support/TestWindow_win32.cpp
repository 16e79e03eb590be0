// The tests' own windows and their pixels.
#include "tests/support/TestWindow.h"

#include "harness/DrawingWindow.h"

HWND CreateTestWindow(int width, int height)
{
    return CreateDrawingWindow(width, height, L"Lumawinky test");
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
