// How a watch is asked to end: Ctrl+C or Ctrl+Break, its console closed, a logoff or shutdown, or a
// WM_CLOSE to its hidden window (what `taskkill /im nowplaying.exe` without /f sends).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

// The class of the hidden window, for those who end the watch with a message.
constexpr wchar_t kReaderWindowClass[] = L"NowPlayingReaderWindow";

// Returns the event that any of those signals sets; null, and error in words, when there can be none
// (no event, no console handler, no hidden window). Each signal also queues a user APC that does nothing
// to the thread that started them, so that an alertable wait of that thread (the library's "wait:N")
// ends at once. A second start clears the event and keeps the one handler and window; its thread is the
// one the APC goes to from then on.
HANDLE StartStopSignals(std::string* error);
// Whether one of them came: the same as the event, without a call to the system (under Wine, a look at an
// event costs as much as a wait on it, where Sleep does not).
bool StopRequested();
// The console control handler StartStopSignals installs: sets the event, and for the events that end the
// process once it returns (console closed, logoff, shutdown), returns only after StopSignalsHandled.
BOOL WINAPI OnReaderConsoleControl(DWORD event);
// The outputs say stopped: the signals that end the process once handled (console closed, logoff,
// shutdown) may let it end now. Until then they wait, a few seconds at most.
void StopSignalsHandled();

// The exit code of a program ended by a fault of its own (out of memory, an access violation): no
// other end shares it.
constexpr int kCrashed = 4;
// From now on such a fault ends the process with kCrashed and one line on standard error that says
// what happened, in words.
void EndOnCrash();
// Runs work on a thread of its own; an exception it lets out ends the process so too (left to the
// thread library, it would end with a code of that library's own and nothing said).
std::thread StartGuardedThread(std::function<void()> work);
