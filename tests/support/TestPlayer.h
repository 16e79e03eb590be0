// The test bench's player: the library loaded by file name as the player loads it, its registration
// recorded byte for byte, and the probes the tests read the library with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/DrawingWindow.h"
#include "harness/ImageSections.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/LibraryFile_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/TrackText.h"
#include "library/bridge/SharedNowPlaying.h"

// The directory of the running test program, where the build puts the library too, in UTF-8.
std::string TestDirectory();
// The library under test: TINTLAMP_TEST_DLL names another build of it, else the one beside us.
std::wstring TintlampPath();
HMODULE LoadTintlamp();

// The section that holds the shared texts, then the change counter, as this process maps it.
uint8_t* SharedSectionOf(HMODULE module);

// Asks for key until the answer is expected or withinMs have passed, and returns the last answer; *tookMs
// (when given) says when it came. For what the library promises within a time, such as the state after
// its owner has gone.
// The library's time promises (a writer taken over within 100 ms, "stopped" within 100 ms of its owner's
// end) are checked with this much room for a loaded machine's scheduling: a broken promise (a bound of
// 800 ms, a state that never turns) still fails, a slow machine does not. The tests print the figures.
constexpr uint32_t kPromiseSlack = 4;

std::string AnswerWithin(GetNowPlayingInfoProc query, const char* key, const std::string& expected, uint32_t withinMs,
                         double* tookMs = nullptr);

// What the library's registration call handed to the player's callback.
struct RegistrationSeen {
    int calls;
    HostCookie cookie;
    uint32_t code;
    uint8_t bytes[sizeof(RegistrationBlock)];
};
extern RegistrationSeen g_Registration;
extern int32_t g_CallbackResult;  // what the player's callback answers
int32_t __cdecl RecordRegistration(HostCookie cookie, uint32_t code, void* block);

// Sends the entry 'init' with RecordRegistration and the cookie; returns the entry's result.
int32_t CallEntryInit(iTunesPluginMainProc entry, HostCookie cookie);

// The player's start in one call: the entry's 'init', then the handler's 'init'. Returns the
// registered handler and its new instance in *context, or null when a step fails.
VisualHandler StartVisual(HMODULE module, void** context);

// Calls fn with the 32-bit arguments and reports how many bytes of them the callee left on the
// stack: 0 for a callee that removes its arguments, 4 x count for a cdecl one.
extern "C" int32_t CallMeasured(const void* fn, int count, const uint32_t* args, uint32_t* bytesLeft);

// Counts of the library's drawing calls, taken by wrappers patched into its imports.
struct DrawingCalls {
    int getDC, releaseDC, createBrush, deleteObject, fillRect;
    HWND dcWindow, releasedWindow;
    HDC dc, releasedDC, filledDC;
    COLORREF brushColour;
    HBRUSH brush, filledBrush, deletedObject;
    RECT filled;
};
extern DrawingCalls g_Drawing;
extern bool g_FailAllocation;  // makes the library's instance allocation fail
void HookLibraryImports(HMODULE module);

// A track record with the three texts, its other bytes a sentinel the library must not read as text.
TrackRecord MakeTrack(const std::string& title, const std::string& artist, const std::string& album);

// A visible top-level window with a client area of width x height that paints nothing itself.
HWND CreateTestWindow(int width, int height);
void FillMarker(HWND window, COLORREF colour);
// A window of the test's own for as long as it lives: Wine's desktop is then never started by one of the
// programs a test runs, which would leave it holding that program's output open.
struct HeldWindow {
    HWND window = CreateTestWindow(64, 64);
    ~HeldWindow() { DestroyWindow(window); }
};
COLORREF PixelAt(HWND window, int x, int y);

// "0x00RRGGBB"-style hex for failure messages: colours and four-character codes.
std::string Hex(uint32_t value);

// In a child: one line of our standard input, without its line end; empty at its end.
std::string ReadInputLine();
// In a child: returns when the parent closes our standard input.
void WaitForInputToClose();

// Child modes, dispatched from main before the tests start.
int RunChildMode(int argc, char** argv);
