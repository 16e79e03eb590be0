// nowplaying --serve --tray, the overlay as the Start menu starts it: found through its own hidden
// window (its title is the icon's tip) and the callback message it gave the notification area, as the
// shell would send it; a second start for the port hands over; what stops it is shown in a message box.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "apps/common/WinText.h"
#include "apps/nowplaying/TrayOverlay_win32.h"
#include "harness/ChildProcess.h"
#include "harness/TestFiles.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestWindow.h"

namespace {

std::string Nowplaying()
{
    return Quote(TestDirectory() + "nowplaying.exe");
}

// A port that was free a moment ago, or held by us while listening is given.
struct Port {
    SOCKET socket = INVALID_SOCKET;
    int number = 0;
    explicit Port(bool listening)
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
        number = ntohs(address.sin_port);
        if (listening) {
            listen(socket, 1);
        } else {
            closesocket(socket);
            socket = INVALID_SOCKET;
        }
    }
    ~Port()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
    }
};

struct Found {
    DWORD process;
    const wchar_t* className;
    HWND window;
};

BOOL CALLBACK TakeIfFound(HWND window, LPARAM context)
{
    auto* f = reinterpret_cast<Found*>(context);
    DWORD owner = 0;
    wchar_t name[64] = {};
    GetWindowThreadProcessId(window, &owner);
    if (owner == f->process && GetClassNameW(window, name, 64) && lstrcmpW(name, f->className) == 0) {
        f->window = window;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of that class belonging to the process.
HWND WindowOf(DWORD process, const wchar_t* className)
{
    Found found = {process, className, nullptr};
    EnumWindows(TakeIfFound, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

std::string TextOf(HWND window)
{
    wchar_t text[512] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return Utf8FromWide(text);
}

std::string Clipboard()
{
    std::string text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = Utf8FromWide(static_cast<const wchar_t*>(GlobalLock(data)));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

struct Publisher {
    ChildProcess child = StartProgram(Quote(TestDirectory() + "tintlamp_publisher.exe"), false);
    std::string Send(const std::string& line)
    {
        DWORD written;
        const std::string bytes = line + "\n";
        WriteFile(child.stdinWrite, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        return ReadChildLine(&child, 20000);
    }
    ~Publisher() { EndChild(&child); }
};

DWORD ExitCodeWithin(ChildProcess* child, DWORD timeoutMs)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(child->process, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(child->process, &code);
    return code;
}

class TrayOverlayTest : public testing::Test {
protected:
    HeldWindow held;
};

TEST_F(TrayOverlayTest, TheIconsTipAndMenuFollowThePlayerAndASecondStartHandsOver)
{
    const Port port(false);
    const std::string address = "http://127.0.0.1:" + std::to_string(port.number) + "/";
    const std::string folder = FreshFolder("tray-overlay");
    Publisher player;
    ASSERT_EQ(player.Send("play Tray Song\tThe Icons\t").substr(0, 3), "ok ");

    ChildProcess overlay = StartProgramErrorsTo(Nowplaying() + " --serve " + std::to_string(port.number) +
                                                    " --tray --output-dir " + Quote(folder),
                                                folder + "-errors.txt");
    const DWORD id = GetProcessId(overlay.process);
    HWND tray = nullptr;
    ASSERT_TRUE(Within(20000, [&] { return (tray = WindowOf(id, kTrayWindowClass)) != nullptr; }))
        << ReadBytes(folder + "-errors.txt");
    // The tip: what it serves, and what plays.
    EXPECT_TRUE(Within(5000, [&] { return TextOf(tray) == "Now playing overlay at " + address + "\nplaying: The Icons - Tray Song"; }))
        << TextOf(tray);
    EXPECT_EQ(ReadBytes(folder + "-errors.txt").find("no icon"), std::string::npos) << ReadBytes(folder + "-errors.txt");
    EXPECT_FALSE(IsWindowVisible(tray));
    // Nothing on a console: the program has none.
    ASSERT_EQ(player.Send("pause").substr(0, 3), "ok ");
    EXPECT_TRUE(Within(5000, [&] { return TextOf(tray).find("\npaused: The Icons - Tray Song") != std::string::npos; }))
        << TextOf(tray);
    // A title longer than the library keeps: the tip too ends with an ellipsis, within its 127 characters.
    const std::string longTitle(300, 'x');
    ASSERT_EQ(player.Send("play " + longTitle + "\tThe Icons\t").substr(0, 3), "ok ");
    const std::string cutTip =
        ("Now playing overlay at " + address + "\nplaying: The Icons - " + longTitle).substr(0, 126) + "\xE2\x80\xA6";
    EXPECT_TRUE(Within(5000, [&] { return TextOf(tray) == cutTip; })) << TextOf(tray);
    ASSERT_EQ(player.Send("stop").substr(0, 3), "ok ");
    EXPECT_TRUE(Within(5000, [&] { return TextOf(tray).find("\nnothing plays") != std::string::npos; })) << TextOf(tray);

    // A right click, as the notification area reports it: the menu of the program's own.
    PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    EXPECT_TRUE(Within(5000, [&] { return (menu = WindowOf(id, L"#32768")) != nullptr && IsWindowVisible(menu); }))
        << "no menu shown";
    if (menu)
        PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(Within(5000, [&] { return !IsWindowVisible(WindowOf(id, L"#32768")); })) << "the menu stays";

    // Its items, as the menu sends them.
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
    PostMessageW(tray, WM_COMMAND, kTrayCopyAddress, 0);
    EXPECT_TRUE(Within(5000, [&] { return Clipboard() == address; })) << Clipboard();

    // A second start for the port tells the first, and ends.
    const SplitRun second = RunSplit(Nowplaying() + " --serve " + std::to_string(port.number) + " --tray", 20000);
    EXPECT_EQ(second.exitCode, 0u) << second.errors;
    EXPECT_EQ(second.errors, "nowplaying: the overlay already runs (process " + std::to_string(id) + ") at " + address +
                                 ": it shows its address\r\n");
    EXPECT_EQ(WaitForSingleObject(overlay.process, 0), DWORD(WAIT_TIMEOUT)) << "the first one goes on";

    // Quit: the folder says stopped, the program ends well, and says nothing in a box.
    ASSERT_EQ(player.Send("play Last\tThe Icons\t").substr(0, 3), "ok ");
    EXPECT_TRUE(Within(5000, [&] { return ReadBytes(folder + "\\state.txt") == "playing"; }));
    PostMessageW(tray, WM_COMMAND, kTrayQuit, 0);
    EXPECT_EQ(ExitCodeWithin(&overlay, 15000), 0u) << ReadBytes(folder + "-errors.txt");
    EXPECT_EQ(ReadBytes(folder + "\\state.txt"), "stopped");
    EndChild(&overlay);
    RemoveFolder(folder);
}

TEST_F(TrayOverlayTest, WhatStopsTheOverlayIsShownInWords)
{
    const Port taken(true);
    const std::string port = std::to_string(taken.number);
    const struct {
        const char* name;
        std::string arguments;
        std::string says;
        DWORD exitCode;
    } cases[] = {
        {"a port another program holds", "--serve " + port + " --tray", "port " + port + " is in use by another program", 3},
        {"no DLL", "--serve 0 --tray --dll " + Quote(TempPath("tray-none\\iTunesTintlamp.dll")), "cannot load", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = TempPath("tray-failure-errors.txt");
        ChildProcess overlay = StartProgramErrorsTo(Nowplaying() + " " + c.arguments, errors);
        const DWORD id = GetProcessId(overlay.process);
        HWND box = nullptr;
        ASSERT_TRUE(Within(20000, [&] { return (box = WindowOf(id, L"#32770")) != nullptr; }))
            << "no message box; said " << ReadBytes(errors);
        EXPECT_EQ(TextOf(box), "Now playing overlay");
        const std::string text = TextOf(GetDlgItem(box, 0xFFFF));  // a message box's text
        EXPECT_NE(text.find("The overlay could not start, or stopped:"), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(WaitForSingleObject(overlay.process, 500), DWORD(WAIT_TIMEOUT)) << "ended before the user read it";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(ExitCodeWithin(&overlay, 10000), c.exitCode);
        EndChild(&overlay);
    }
    // Without --serve there is no overlay to show: said on the console, as any wrong command line.
    const SplitRun alone = RunSplit(Nowplaying() + " --tray", 20000);
    EXPECT_EQ(alone.exitCode, 2u);
    EXPECT_NE(alone.errors.find("--tray is the served overlay's icon: give --serve too"), std::string::npos) << alone.errors;
}

}  // namespace
