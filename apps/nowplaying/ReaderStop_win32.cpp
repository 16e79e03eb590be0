// The end of a watch: console control events and a hidden window's close and end-of-session messages.
#include "apps/nowplaying/ReaderStop_win32.h"

#include <atomic>

#include "apps/common/WinText.h"

static HANDLE s_Stop;                      // set when the watch is to end
static std::atomic<bool> s_StopRequested;  // set with it
static HANDLE s_Handled;                   // set when the outputs say stopped

static void RequestStop()
{
    s_StopRequested = true;
    SetEvent(s_Stop);
}

// The system ends the process as soon as the handler of a close, logoff or shutdown returns (and after
// about five seconds whatever it does), so the handler waits for the outputs first.
constexpr DWORD kWaitForOutputsMs = 4000;

BOOL WINAPI OnReaderConsoleControl(DWORD event)
{
    RequestStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(s_Handled, kWaitForOutputsMs);
    return TRUE;
}

// A console program that loads user32 (the library does) is sent no logoff or shutdown event: a
// top-level window hears of them instead, as WM_ENDSESSION, and the process ends once it returns.
static LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            RequestStop();
            WaitForSingleObject(s_Handled, kWaitForOutputsMs);
        }
        return 0;
    case WM_CLOSE:
        RequestStop();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static DWORD WINAPI RunWindow(void*)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = OnWindowMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kReaderWindowClass;
    RegisterClassW(&windowClass);
    // Never shown: it is there to be told to close.
    if (!CreateWindowExW(0, kReaderWindowClass, L"nowplaying", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         windowClass.hInstance, nullptr))
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

HANDLE StartStopSignals(std::string* error)
{
    s_Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s_Handled = s_Stop ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!s_Handled) {
        // Without them the watch would never pause between polls, nor hear Ctrl+C.
        *error = "cannot watch: no event to wait on (" + SystemMessage(GetLastError()) + ")";
        if (s_Stop)
            CloseHandle(s_Stop);
        s_Stop = nullptr;
        return nullptr;
    }
    SetConsoleCtrlHandler(OnReaderConsoleControl, TRUE);
    HANDLE thread = CreateThread(nullptr, 0, RunWindow, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    return s_Stop;
}

bool StopRequested()
{
    return s_StopRequested;
}

void StopSignalsHandled()
{
    if (s_Handled)
        SetEvent(s_Handled);
}
