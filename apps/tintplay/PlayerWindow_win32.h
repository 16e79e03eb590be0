// tintplay's window: the visualizer draws into its client area; it tells the visualizer when it is
// shown, resized, hidden or needs repainting, and notes Space and closing for the player's loop.
#pragma once

#include <windows.h>

#include "apps/common/PlayerHost.h"

constexpr wchar_t kPlayerWindowClass[] = L"TintPlayWindow";

struct PlayerWindow {
    HWND window;
    PlayerHost* host;
    bool shown;       // the handler has a window to draw in
    bool closing;     // the user closed the window
    int pauseToggles; // Space presses not yet acted on
};

// Creates and shows the window; the visualizer gets its 'show' (once) before this returns.
bool OpenPlayerWindow(PlayerWindow* player, PlayerHost* host);
void SetPlayerTitle(PlayerWindow* player, const std::wstring& title);
void ClosePlayerWindow(PlayerWindow* player);
