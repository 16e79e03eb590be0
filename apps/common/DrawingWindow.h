// A plain window for a visualizer to draw into: it paints nothing itself, not even its background.
#pragma once

#include <windows.h>

// A visible top-level window with a client area of width x height.
HWND CreateDrawingWindow(int width, int height, const wchar_t* title);
// Dispatches every message waiting for this thread.
void PumpMessages();
