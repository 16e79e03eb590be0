// The window procedure and the messages it turns into the visualizer's.
#include "apps/tintplay/PlayerWindow_win32.h"

namespace {

int16_t Clamp16(LONG value)
{
    return int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

// False when the window has no area to tell (it is gone): nothing is sent then.
bool SendWindow(PlayerWindow* player, uint32_t code)
{
    RECT client;
    if (!GetClientRect(player->window, &client))
        return false;
    WindowRecord record = {player->window,
                           {Clamp16(client.top), Clamp16(client.left), Clamp16(client.bottom), Clamp16(client.right)}};
    SendVisual(player->host, code, &record);
    return true;
}

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* player = reinterpret_cast<PlayerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!player)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The registered limits are for the drawing area; the frame comes on top of them.
        const RegistrationRecord& r = player->host->registration;
        RECT least = {0, 0, r.minWidth, r.minHeight}, most = {0, 0, r.maxWidth, r.maxHeight};
        DWORD style = DWORD(GetWindowLongW(window, GWL_STYLE));
        AdjustWindowRect(&least, style, FALSE);
        AdjustWindowRect(&most, style, FALSE);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {least.right - least.left, least.bottom - least.top};
        info->ptMaxTrackSize = {most.right - most.left, most.bottom - most.top};
        return 0;
    }
    case WM_SIZE:
        if (!IsWindowVisible(window))
            break;
        if (wParam == SIZE_MINIMIZED) {
            if (player->shown)
                SendVisual(player->host, FourCC("hide"));
            player->shown = false;
        } else if (SendWindow(player, FourCC(player->shown ? "swin" : "show"))) {
            player->shown = true;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the visualizer paints the whole area
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (player->shown)
            SendVisual(player->host, FourCC("vupd"));
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            ++player->pauseToggles;
        return 0;
    case WM_CLOSE:
        player->closing = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool OpenPlayerWindow(PlayerWindow* player, PlayerHost* host)
{
    *player = {};
    player->host = host;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = PlayerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kPlayerWindowClass;
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    RECT frame = {0, 0, 480, 320};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    player->window = CreateWindowW(kPlayerWindowClass, L"tintplay", WS_OVERLAPPEDWINDOW, 60, 60,
                                   frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (!player->window)
        return false;
    SetWindowLongPtrW(player->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(player));
    ShowWindow(player->window, SW_SHOWNORMAL);  // its first WM_SIZE may already send 'show'
    if (!player->shown) {
        if (!SendWindow(player, FourCC("show"))) {
            const DWORD why = GetLastError();
            ClosePlayerWindow(player);
            SetLastError(why);
            return false;
        }
        player->shown = true;
    }
    UpdateWindow(player->window);
    return true;
}

void SetPlayerTitle(PlayerWindow* player, const std::wstring& title)
{
    SetWindowTextW(player->window, title.c_str());
}

void ClosePlayerWindow(PlayerWindow* player)
{
    if (player->window) {
        SetWindowLongPtrW(player->window, GWLP_USERDATA, 0);
        DestroyWindow(player->window);
    }
    player->window = nullptr;
}
