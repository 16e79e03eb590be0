// A stand-in for the player: loads the built library by file name, takes its registration and
// drives the registered handler in a real window; plus the probes the tests read the library with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "../host/HostMessages.h"

using EntryPoint = int32_t(__cdecl*)(uint32_t code, void* record);
using NowPlayingQuery = int32_t(__stdcall*)(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t);

constexpr char kLibraryName[] = "iTunesTintlamp.dll";

template <typename Function>
Function FindExport(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The directory of the running test program, where the build puts the library too.
std::string ProgramDirectory();
HMODULE LoadTintlamp();

// The section that holds the shared texts, then the change counter, as this process maps it.
uint8_t* SharedSectionOf(HMODULE module);
constexpr size_t kCounterOffset = 768;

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

// Sends the entry 'init' with our callback and cookie; returns the entry's result.
int32_t CallEntryInit(EntryPoint entry, HostCookie cookie);

// The player's start in one call: the entry's 'init', then the handler's 'init'. Returns the
// registered handler and its new instance in *context, or null when a step fails.
VisualHandler StartVisual(HMODULE module, void** context);

// Calls fn with the 32-bit arguments and reports how many bytes of them the callee left on the
// stack: 0 for a callee that removes its arguments, 4 x count for a cdecl one.
extern "C" int32_t CallMeasured(const void* fn, int count, const uint32_t* args, uint32_t* bytesLeft);

// Replaces one entry of the module's import address table; returns the entry it replaced, or null.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

// The module's section by name, from its PE headers.
uint8_t* FindSection(HMODULE module, const char* name, size_t* size);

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

// A length-prefixed text for a track record field.
void SetTrackText(uint8_t* field, const std::string& text);
TrackRecord MakeTrack(const std::string& title, const std::string& artist, const std::string& album);

std::string Query(NowPlayingQuery query, const char* key);

// A visible top-level window with a client area of width x height that paints nothing itself.
HWND CreateTestWindow(int width, int height);
void PumpMessages();
void FillMarker(HWND window, COLORREF colour);
COLORREF PixelAt(HWND window, int x, int y);

// Runs this test program again as a child with the given arguments, its standard input and output
// piped to us. FinishChild closes its input, reads the rest of its output and waits for its exit.
struct ChildProcess {
    HANDLE process;
    HANDLE stdinWrite;
    HANDLE stdoutRead;
};
ChildProcess StartChild(const std::string& arguments);
// Any program; with mergeErrors its standard error comes down the same pipe as its output.
ChildProcess StartProgram(const std::string& commandLine, bool mergeErrors);
std::string ReadChildLine(ChildProcess* child);  // one line of its output, without the newline
std::string FinishChild(ChildProcess* child, DWORD* exitCode);

// In a child: returns when the parent closes our standard input.
void WaitForInputToClose();

// Child modes, dispatched from main before the tests start.
int RunChildMode(int argc, char** argv);
