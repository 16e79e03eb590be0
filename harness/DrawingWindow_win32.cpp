// The drawing window of the test bench and tintbench.
#include "harness/DrawingWindow.h"

static LRESULT CALLBACK DrawingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1;  // the pixels belong to whoever draws
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateDrawingWindow(int width, int height, const wchar_t* title)
{
    static bool registered;
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DrawingWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TintlampDrawingWindow";
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        if (!RegisterClassW(&windowClass))
            return nullptr;
        registered = true;
    }
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowW(L"TintlampDrawingWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return nullptr;  // the system's error stays the creation's, for the caller's message
    UpdateWindow(window);
    PumpMessages();
    return window;
}
