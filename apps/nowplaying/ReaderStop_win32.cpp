// The end of a watch: console control events, a hidden window's close and end-of-session messages; and a
// crash's own exit code.
#include "apps/nowplaying/ReaderStop_win32.h"

#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>

#include "apps/common/WinText.h"

static HANDLE s_Stop;                      // set when the watch is to end
static std::atomic<bool> s_StopRequested;  // set with it
static HANDLE s_Handled;                   // set when the outputs say stopped
static HANDLE s_Watcher;                   // the thread that started the signals: its alertable waits end

// Nothing to do: the APC only ends the watcher's alertable wait (the library's "wait:N").
static void CALLBACK EndWatchersWait(ULONG_PTR) {}

static void RequestStop()
{
    s_StopRequested = true;
    SetEvent(s_Stop);
    // Queued after the flag is set: a watcher not waiting yet ends its next wait at once, and then sees it.
    if (s_Watcher)
        QueueUserAPC(EndWatchersWait, s_Watcher, 0);
}

// The calling thread becomes the watcher; its handle is kept for the life of the process.
static void TakeWatcher()
{
    if (s_Watcher && GetThreadId(s_Watcher) == GetCurrentThreadId())
        return;
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_SET_CONTEXT |
                    THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0);
    HANDLE before = s_Watcher;
    s_Watcher = thread;
    if (before)
        CloseHandle(before);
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

// The hidden window's thread reports here whether its window exists, before it serves it.
struct WindowStart {
    HANDLE ready;
    DWORD error;  // 0 when the window was made
};

static DWORD WINAPI RunWindow(void* parameter)
{
    WindowStart* start = static_cast<WindowStart*>(parameter);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = OnWindowMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kReaderWindowClass;
    // Never shown: it is there to be told to close.
    HWND window = RegisterClassW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS
                      ? CreateWindowExW(0, kReaderWindowClass, L"nowplaying", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                        windowClass.hInstance, nullptr)
                      : nullptr;
    start->error = window ? 0 : GetLastError() ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
    SetEvent(start->ready);  // start is the starter's, gone once it has heard
    if (!window)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

// The window's thread, started once: the answer to every later start.
static std::string StartWindow()
{
    WindowStart start = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    if (!start.ready)
        return "no event to wait on (" + SystemMessage(GetLastError()) + ")";
    HANDLE thread = CreateThread(nullptr, 0, RunWindow, &start, 0, nullptr);
    if (!thread) {
        const DWORD error = GetLastError();
        CloseHandle(start.ready);
        return "no thread for its window (" + SystemMessage(error) + ")";
    }
    HANDLE both[] = {start.ready, thread};
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
    CloseHandle(thread);
    CloseHandle(start.ready);
    return start.error ? "no window to hear taskkill and a logoff (" + SystemMessage(start.error) + ")" : "";
}

HANDLE StartStopSignals(std::string* error)
{
    EndOnCrash();
    if (s_Stop) {
        // Started before: the one handler and window serve again, for a watch that starts afresh.
        TakeWatcher();
        s_StopRequested = false;
        ResetEvent(s_Handled);
        ResetEvent(s_Stop);
        return s_Stop;
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE handled = stop ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!handled) {
        // Without them the watch would never pause between polls, nor hear Ctrl+C.
        *error = "cannot watch: no event to wait on (" + SystemMessage(GetLastError()) + ")";
        if (stop)
            CloseHandle(stop);
        return nullptr;
    }
    s_Stop = stop;
    s_Handled = handled;
    TakeWatcher();  // before any signal can come: a stop must find the thread to end the wait of
    std::string problem;
    if (!SetConsoleCtrlHandler(OnReaderConsoleControl, TRUE))
        problem = "no handler for Ctrl+C (" + SystemMessage(GetLastError()) + ")";
    else if ((problem = StartWindow()).empty())
        return s_Stop;
    SetConsoleCtrlHandler(OnReaderConsoleControl, FALSE);
    s_Stop = s_Handled = nullptr;
    CloseHandle(stop);
    CloseHandle(handled);
    *error = "cannot watch: " + problem;
    return nullptr;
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

// Says what ended the program and ends it. Nothing is allocated: memory may be what ran out.
static void SayCrash(const char* what, const char* detail)
{
    char line[512];
    const int length = wsprintfA(line, "nowplaying: %s%s; it ended (exit code %d)\r\n", what, detail, kCrashed);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kCrashed);
}

static void SayException(const std::exception& error)
{
    char detail[256];
    wsprintfA(detail, " (%.200s)", error.what());
    SayCrash("an internal error stopped the program", detail);
}

// An exception nothing caught (from the standard library or Boost: they throw, we do not).
static void OnTerminate()
{
    if (std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::bad_alloc&) {
            SayCrash("out of memory", "");
        } catch (const std::exception& error) {
            SayException(error);
        } catch (...) {
        }
    }
    SayCrash("an internal error stopped the program", "");
}

static LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception)
{
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    char detail[32];
    wsprintfA(detail, " (exception 0x%08lX)", code);
    SayCrash(code == EXCEPTION_ACCESS_VIOLATION ? "crashed: an invalid memory access"
             : code == EXCEPTION_STACK_OVERFLOW ? "crashed: out of stack"
                                                : "crashed",
             detail);
    return EXCEPTION_EXECUTE_HANDLER;
}

void EndOnCrash()
{
    std::set_terminate(OnTerminate);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

std::thread StartGuardedThread(std::function<void()> work)
{
    return std::thread([work] {
        // Caught here, not rethrown to be named: with memory gone, a second throw may find none.
        try {
            work();
        } catch (const std::bad_alloc&) {
            SayCrash("out of memory", "");
        } catch (const std::exception& error) {
            SayException(error);
        } catch (...) {
            SayCrash("an internal error stopped the program", "");
        }
    });
}
