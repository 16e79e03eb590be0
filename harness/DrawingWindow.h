// A plain window for a visualizer to draw into, for the test bench and tintbench: it paints nothing
// itself, not even its background.
#pragma once

#include <windows.h>

#include "apps/common/MessagePump_win32.h"

// A visible top-level window with a client area of width x height; null when the system refuses it,
// with GetLastError the refusal's.
HWND CreateDrawingWindow(int width, int height, const wchar_t* title);
