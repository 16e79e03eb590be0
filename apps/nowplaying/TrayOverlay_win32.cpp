// The overlay in the notification area: its hidden window and icon on a thread of their own, the
// problems the reader says taken from its standard error through a pipe, and the message box of a
// failed or crashed overlay.
#include "apps/nowplaying/TrayOverlay_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderConsole_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"

namespace {

// Runs the tray icon beside the program's main work, with one thread for the window and its
// messages and one that reads standard error from a pipe. StartTray comes first, since it creates
// the lock and the pipe; ShowTrayIcon then starts the window's thread, TrayTrack refreshes the
// tip, and EndTray closes down. Problems travel from the pipe through TakeProblem into a short
// list, which ShowFailure prints in the final message box. AtExit and OnCrash cover the ends that
// do not pass through EndTray.
constexpr wchar_t kTitle[] = L"Now playing overlay";
constexpr size_t kKeptProblems = 8;  // the last ones, for the message box

CRITICAL_SECTION s_lock;  // guards what the pipe's thread and the window share below
std::vector<std::wstring> s_problems;
// The address and the folder are set before the window's thread starts and not changed afterwards,
// so that thread reads them without the lock. The tip keeps changing and needs it.
std::wstring s_address, s_folder, s_tip;
HWND s_window;
bool s_iconUp;
// Set once an end has been dealt with, by EndTray or OnCrash; AtExit then does nothing.
bool s_endedWell;
// A non-null s_pipeWrite means that standard error currently goes into the pipe.
HANDLE s_pipeWrite, s_originalErrors, s_pipeThread;
UINT s_showAddress, s_taskbarCreated;

NOTIFYICONDATAW IconRecord()
{
    // The shell knows an icon by its window and uID together, so adding, changing and deleting
    // have to start from this same record.
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof icon;
    icon.hWnd = s_window;
    icon.uID = 1;
    return icon;
}

void CopyInto(wchar_t* field, size_t room, const std::wstring& text)
{
    // wcsncpy writes no terminator when the text fills the room, so the last place is set by hand.
    // The room counts characters: a field of 128 keeps 127 of the text.
    wcsncpy(field, text.c_str(), room - 1);
    field[room - 1] = 0;
}

// A balloon from the icon; kinds as NIIF_INFO, NIIF_WARNING, NIIF_ERROR.
void Balloon(const std::wstring& text, DWORD kind)
{
    NOTIFYICONDATAW icon = IconRecord();
    // With NIF_INFO as the only flag, the change leaves the icon's picture and tip as they are.
    icon.uFlags = NIF_INFO;
    icon.dwInfoFlags = kind;
    CopyInto(icon.szInfoTitle, std::size(icon.szInfoTitle), kTitle);
    CopyInto(icon.szInfo, std::size(icon.szInfo), text);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
}

bool AddIcon()
{
    NOTIFYICONDATAW icon = IconRecord();
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayCallback;
    icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    // TrayTrack may replace the tip from another thread while this one adds the icon again after a
    // shell restart.
    EnterCriticalSection(&s_lock);
    CopyInto(icon.szTip, std::size(icon.szTip), s_tip);
    LeaveCriticalSection(&s_lock);
    return Shell_NotifyIconW(NIM_ADD, &icon);
}

void RemoveIcon()
{
    if (!s_iconUp)
        return;
    // Cleared before the call, so that a second RemoveIcon finds nothing to do.
    s_iconUp = false;
    NOTIFYICONDATAW icon = IconRecord();
    Shell_NotifyIconW(NIM_DELETE, &icon);
}

// One line the reader said on standard error ("nowplaying: " and all).
void TakeProblem(std::wstring line)
{
    const std::wstring prefix = L"nowplaying: ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        line.erase(0, prefix.size());
    if (line.empty() || line.compare(0, 22, L"serving the overlay at") == 0)
        return;  // the tip says it
    EnterCriticalSection(&s_lock);
    s_problems.push_back(line);
    // The ninth problem pushes out the first, so the list keeps the latest eight in the order they
    // were said.
    if (s_problems.size() > kKeptProblems)
        s_problems.erase(s_problems.begin());
    // The flag is copied so that the balloon comes after the lock is released; a slow shell then
    // holds up no thread that wants the lock.
    const bool up = s_iconUp;
    LeaveCriticalSection(&s_lock);
    if (up)
        Balloon(line, NIIF_WARNING);
}

DWORD WINAPI ReadProblems(void* pipe)
{
    std::string pending;
    char buffer[1024];
    DWORD got = 0, written;
    // The loop ends when the write end is closed and the pipe is empty, which FinishProblems
    // brings about. This thread owns the read end and closes it.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (s_originalErrors && s_originalErrors != INVALID_HANDLE_VALUE)
            WriteFile(s_originalErrors, buffer, got, &written, nullptr);  // a script that reads them still can
        // A read may stop in the middle of a line or of a UTF-8 character. The rest stays in
        // pending until its line feed comes, and only whole lines are converted.
        pending.append(buffer, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            TakeProblem(WideFromUtf8(line));
        }
    }
    CloseHandle(pipe);
    return 0;
}

// Every problem said is in the list: standard error goes back where it was, and the pipe is read out.
void FinishProblems()
{
    if (!s_pipeWrite)
        return;
    // Standard error is restored before the pipe's end is closed, so that it never names a closed
    // handle. The close lets the reading thread run out, and the wait of at most 3 seconds gives
    // it time to put the last lines in the list.
    SetStdHandle(STD_ERROR_HANDLE, s_originalErrors);
    CloseHandle(s_pipeWrite);
    s_pipeWrite = nullptr;
    WaitForSingleObject(s_pipeThread, 3000);
}

void ShowFailure(const std::wstring& lead)
{
    std::wstring text = lead;
    EnterCriticalSection(&s_lock);
    for (const std::wstring& problem : s_problems)
        text += L"\n\n" + problem;
    LeaveCriticalSection(&s_lock);
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// An end main did not see coming: a failure before the icon was up (the DLL missing, the port taken),
// or exit called on the way.
void AtExit()
{
    if (s_endedWell)
        return;
    // The pipe is read out first so that the box holds the problem that caused the exit; the icon
    // goes before the box, which blocks until it is answered.
    FinishProblems();
    RemoveIcon();
    ShowFailure(L"The overlay could not start, or stopped:");
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* crash)
{
    s_endedWell = true;  // no second box from exit
    RemoveIcon();
    wchar_t code[16];
    // An access violation reads 0xC0000005: ten characters and the terminator, within the 16.
    swprintf(code, std::size(code), L"0x%08lX", crash && crash->ExceptionRecord ? crash->ExceptionRecord->ExceptionCode : 0ul);
    ShowFailure(std::wstring(L"The overlay stopped on an internal error (exception ") + code +
                L"). Start it again from the Start menu; the browser source shows it again by itself.");
    // This value ends the process without the system's own crash dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

void CopyAddress(HWND window)
{
    // Another program may hold the clipboard for a moment.
    bool open = false;
    // Twenty attempts with 25 ms after each failure give up after about half a second, during
    // which the icon's window handles no messages.
    for (int attempt = 0; attempt < 20 && !(open = OpenClipboard(window)); ++attempt)
        Sleep(25);
    if (!open) {
        Balloon(L"The address could not be copied (another program holds the clipboard): " + s_address, NIIF_WARNING);
        return;
    }
    EmptyClipboard();
    // CF_UNICODETEXT needs the terminator, hence the + 1: an address of 22 characters takes 46
    // bytes.
    const size_t bytes = (s_address.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        memcpy(GlobalLock(memory), s_address.c_str(), bytes);
        GlobalUnlock(memory);
        // Once SetClipboardData succeeds, the system owns the memory and it must not be freed
        // here; after a failure it is still ours.
        if (!SetClipboardData(CF_UNICODETEXT, memory))
            GlobalFree(memory);
    }
    CloseClipboard();
}

// Quit ends the watch as taskkill does: a close to the reader's own hidden window, so that the outputs
// say stopped first.
BOOL CALLBACK CloseReaderWindow(HWND window, LPARAM)
{
    DWORD process = 0;
    wchar_t name[64] = {};
    GetWindowThreadProcessId(window, &process);
    // The process is compared as well as the class, since a reader in another process has a window
    // of the same class. The close is posted, so the menu's thread does not wait for the reader to
    // finish.
    if (process == GetCurrentProcessId() && GetClassNameW(window, name, int(std::size(name))) &&
        lstrcmpW(name, kReaderWindowClass) == 0)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

void ShowMenu(HWND window)
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, kTrayCopyAddress, (L"Copy the browser-source address (" + s_address + L")").c_str());
    AppendMenuW(menu, MF_STRING, kTrayOpenBuilder, L"Open the overlay builder page");
    AppendMenuW(menu, MF_STRING | (s_folder.empty() ? MF_GRAYED : 0), kTrayOpenFolder, L"Open the overlay folder");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kTrayQuit, L"Quit");
    SetMenuDefaultItem(menu, kTrayCopyAddress, FALSE);
    POINT at = {};
    GetCursorPos(&at);
    SetForegroundWindow(window);  // else the menu stays when the user clicks elsewhere
    // Without TPM_RETURNCMD the choice arrives as a WM_COMMAND message, which OnTrayMessage
    // handles.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    // The empty message after the menu is the customary companion of SetForegroundWindow: without
    // it the next menu may vanish as soon as it opens.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

LRESULT CALLBACK OnTrayMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kTrayCallback) {
        switch (LOWORD(lParam)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            ShowMenu(window);
            break;
        case WM_LBUTTONUP:
            Balloon(L"Serving the overlay at " + s_address + L" (the menu copies it)", NIIF_INFO);
            break;
        }
        return 0;
    }
    // A failed registration leaves the number 0, which is also WM_NULL, the message ShowMenu
    // posts. The second test keeps that from passing as a request.
    if (message == s_showAddress && s_showAddress) {
        Balloon(L"The overlay already runs, at " + s_address + L" (the menu copies it)", NIIF_INFO);
        // The result travels back through SendMessageTimeoutW, and HandOver prints it as the
        // process number.
        return LRESULT(GetCurrentProcessId());
    }
    if (message == s_taskbarCreated && s_taskbarCreated) {
        s_iconUp = AddIcon();  // the shell restarted: the icon again
        return 0;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case kTrayCopyAddress:
            CopyAddress(window);
            break;
        case kTrayOpenBuilder:
            // The address ends in a slash, so adding the bare word makes the path /setup.
            ShellExecuteW(nullptr, L"open", (s_address + L"setup").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case kTrayOpenFolder:
            if (!s_folder.empty())
                ShellExecuteW(nullptr, L"open", s_folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case kTrayQuit:
            EnumWindows(CloseReaderWindow, 0);
            break;
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI RunTrayWindow(void* ready)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = OnTrayMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kTrayWindowClass;
    RegisterClassW(&windowClass);
    // An ordinary top-level window, though never shown: a message-only one would get no
    // TaskbarCreated broadcast and EnumWindows would not find it. It is created on this thread
    // because its messages come to the thread that made it.
    s_window = CreateWindowExW(0, kTrayWindowClass, s_tip.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
    if (s_window) {
        SendMessageW(s_window, WM_SETICON, ICON_SMALL, LPARAM(LoadIconW(nullptr, MAKEINTRESOURCEW(32512))));
        const bool up = AddIcon();
        EnterCriticalSection(&s_lock);
        s_iconUp = up;
        LeaveCriticalSection(&s_lock);
    }
    // Signalled after the icon was tried, so that ShowTrayIcon sees the outcome in s_iconUp, and
    // also when there is no window, so that it does not wait in vain.
    SetEvent(ready);
    if (!s_window)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

struct FoundOverlay {
    int port;
    HWND window;
};

BOOL CALLBACK FindOverlayOfPort(HWND window, LPARAM found)
{
    auto* overlay = reinterpret_cast<FoundOverlay*>(found);
    wchar_t name[64] = {};
    // A window without the property reads as port 0, which matches nothing, since HandOver is
    // called only for a port other than 0. FALSE ends the enumeration at the first match.
    if (GetClassNameW(window, name, int(std::size(name))) && lstrcmpW(name, kTrayWindowClass) == 0 &&
        int(reinterpret_cast<INT_PTR>(GetPropW(window, L"NowPlayingOverlayPort"))) == overlay->port) {
        overlay->window = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring AddressFor(const std::wstring& bindAddress, int port)
{
    return L"http://" + (bindAddress == L"0.0.0.0" ? std::wstring(L"127.0.0.1") : bindAddress) + L":" +
           std::to_wstring(port) + L"/";
}

// Another overlay holds the port's mark: it is told to show its address. Whether it answered.
bool HandOver(const ReaderOptions& options)
{
    for (int attempt = 0; attempt < 50; ++attempt) {  // it may be starting: its window comes after its mark
        FoundOverlay found = {options.servePort, nullptr};
        EnumWindows(FindOverlayOfPort, reinterpret_cast<LPARAM>(&found));
        DWORD_PTR process = 0;
        // A zero result means the window hung or went away, and the search starts over. The pauses
        // alone add up to 5 seconds over the 50 attempts.
        if (found.window && SendMessageTimeoutW(found.window, s_showAddress, 0, 0, SMTO_ABORTIFHUNG, 5000, &process)) {
            PrintProblem("the overlay already runs (process " + std::to_string(process) + ") at " +
                         Utf8FromWide(AddressFor(options.bindAddress, options.servePort)) + ": it shows its address");
            return true;
        }
        Sleep(100);
    }
    return false;
}

}  // namespace

bool TakeTrayOption(std::vector<std::wstring>* args)
{
    bool tray = false;
    for (auto arg = args->begin(); arg != args->end();) {
        if (*arg == L"--tray") {
            tray = true;
            // erase returns the element after the removed one, so the loop must not advance as
            // well. A repeated --tray is removed each time.
            arg = args->erase(arg);
        } else {
            ++arg;
        }
    }
    return tray;
}

int StartTray(ReaderOptions* options)
{
    // This return and the one after a handover come before the exit handlers are registered, so
    // neither shows a message box.
    if (!options->serve) {
        PrintProblem("--tray is the served overlay's icon: give --serve too (nowplaying --serve --tray)");
        return 2;
    }
    InitializeCriticalSection(&s_lock);
    s_showAddress = RegisterWindowMessageW(kTrayShowAddressMessage);
    s_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    // One overlay per port: a second start (the Start menu twice, the sign-in start and the menu) hands over.
    if (options->servePort != 0) {
        const std::wstring mark = L"Local\\iTunesTintlamp-overlay-" + std::to_wstring(options->servePort);
        HANDLE held = CreateMutexW(nullptr, FALSE, mark.c_str());
        // The error has to be read straight after CreateMutexW, which succeeds for an existing
        // mutex too. A first start leaves the handle open, so the mark lasts as long as the
        // process.
        if (held && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(held);
            if (HandOver(*options))
                return 0;
        }
    }
    // No console to close by mistake; nothing to print on either.
    options->quiet = true;
    FreeConsole();
    HANDLE read = nullptr, write = nullptr;
    s_originalErrors = GetStdHandle(STD_ERROR_HANDLE);
    if (CreatePipe(&read, &write, nullptr, 0)) {
        s_pipeThread = CreateThread(nullptr, 0, ReadProblems, read, 0, nullptr);
        // s_pipeWrite is set only once a thread is there to read; otherwise standard error stays
        // as it was, since a pipe nobody empties would block its writers when full.
        if (s_pipeThread) {
            s_pipeWrite = write;
            SetStdHandle(STD_ERROR_HANDLE, write);
        } else {
            CloseHandle(read);
            CloseHandle(write);
        }
    }
    SetUnhandledExceptionFilter(OnCrash);
    atexit(AtExit);
    return -1;
}

void ShowTrayIcon(const std::wstring& bindAddress, int port, const std::wstring& folder)
{
    s_address = AddressFor(bindAddress, port);
    s_folder = folder;
    ShownTexts stopped = {};
    stopped.state = "stopped";
    s_tip = TrayTip(s_address, stopped);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = ready ? CreateThread(nullptr, 0, RunTrayWindow, ready, 0, nullptr) : nullptr;
    if (thread) {
        WaitForSingleObject(ready, 10000);
        CloseHandle(thread);
    }
    if (ready)
        CloseHandle(ready);
    // This property is what a second start searches for, so the overlay can be found by its port
    // only from here on.
    if (s_window)
        SetPropW(s_window, L"NowPlayingOverlayPort", reinterpret_cast<HANDLE>(INT_PTR(port)));
    if (!s_iconUp)
        PrintProblem("no icon in the notification area: " + SystemMessage(GetLastError()));
}

void TrayTrack(const ShownTexts& shown)
{
    if (!s_window)
        return;
    const std::wstring tip = TrayTip(s_address, shown);
    EnterCriticalSection(&s_lock);
    s_tip = tip;
    LeaveCriticalSection(&s_lock);
    // The lock must be released by now: this call waits for the window's thread, which may itself
    // be waiting for the lock in AddIcon.
    SetWindowTextW(s_window, tip.c_str());
    NOTIFYICONDATAW icon = IconRecord();
    icon.uFlags = NIF_TIP;
    CopyInto(icon.szTip, std::size(icon.szTip), tip);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void EndTray(int status)
{
    s_endedWell = true;
    // The problems are complete before ShowFailure lists them, and s_endedWell is already set, so
    // the exit that follows shows no second box.
    FinishProblems();
    RemoveIcon();
    if (status != 0)
        ShowFailure(L"The overlay could not start, or stopped:");
}

std::wstring TrayTip(const std::wstring& address, const ShownTexts& shown)
{
    std::wstring playing;
    if (shown.state == "stopped")
        playing = L"nothing plays";
    else
        playing = (shown.state == "paused" ? L"paused: " : L"playing: ") + WideFromUtf8(ArtistAndTitle(shown.artist, shown.title));
    // The address stands before the title, so a cut shortens what plays. With an address of 22
    // characters the first line and its line feed take 46, which leaves 81.
    std::wstring tip = std::wstring(kTitle) + L" at " + address + L"\n" + playing;
    constexpr size_t kRoom = 127;  // the notification area's, the terminator aside
    if (tip.size() > kRoom) {
        // 126 characters and the ellipsis make 127. If the 126th is the first half of a pair, 125
        // are kept.
        size_t cut = kRoom - 1;
        if (cut > 0 && tip[cut - 1] >= 0xD800 && tip[cut - 1] < 0xDC00)
            --cut;  // never half of a surrogate pair
        tip = tip.substr(0, cut) + L"\u2026";
    }
    return tip;
}
