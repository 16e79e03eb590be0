// nowplaying --serve --tray: the overlay as the Start menu and the sign-in start it, without a console.
// An icon in the notification area whose tip says what it serves and what plays, a menu (the address
// copied, the builder page, the overlay folder, Quit), one instance per port, and every problem shown in
// words where the user looks: a balloon while the icon is up, a message box when the overlay ends.
#pragma once

#include <string>
#include <vector>

#include "apps/nowplaying/ReaderOptions.h"
#include "apps/nowplaying/ReaderLine.h"

// The class of the icon's hidden window (its title is the icon's tip), and the messages it takes.
constexpr wchar_t kTrayWindowClass[] = L"NowPlayingOverlayTray";
constexpr unsigned kTrayCallback = 0x8000 + 17;  // WM_APP + 17: the notification area's, mouse message in lParam
enum TrayCommand : unsigned { kTrayCopyAddress = 101, kTrayOpenBuilder, kTrayOpenFolder, kTrayQuit };
// Sent by a second start for the same port: the first shows its address; answers its process id.
constexpr wchar_t kTrayShowAddressMessage[] = L"iTunesTintlamp.Overlay.ShowAddress";

// Whether the arguments hold --tray; it is taken out of them.
bool TakeTrayOption(std::vector<std::wstring>* args);

// Before anything is loaded: leaves the console (and so prints nothing: --quiet), and takes the
// overlay's problems from standard error (they still go there too). Returns -1 to go on, or the exit
// code: 0 when an overlay already serves the port (it was told to show its address), 2 without --serve.
int StartTray(ReaderOptions* options);
// Once the server answers: the icon, its tip and menu.
void ShowTrayIcon(const std::wstring& bindAddress, int port, const std::wstring& folder);
// What plays, for the tip: the pass's texts, a text the library cut with its ellipsis as everywhere.
void TrayTrack(const ShownTexts& shown);
// The end: the icon goes; a failure (status not 0) is shown in a message box with what was said.
void EndTray(int status);

// The tip: what the icon serves, then what plays, within the notification area's 127 characters.
std::wstring TrayTip(const std::wstring& address, const ShownTexts& shown);
