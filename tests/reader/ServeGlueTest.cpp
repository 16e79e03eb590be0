// nowplaying's glue around its watch and server, in a process of the test's own: the stop signals
// started once however often a watch starts, and a crash ending with its own exit code, in words.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "harness/TestFiles.h"
#include "harness/ChildProcess.h"
#include "tests/support/ChildSide.h"

namespace {

// The hidden windows of this process that a watch made.
int ReaderWindows(HWND* last)
{
    int count = 0;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kReaderWindowClass, nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == GetCurrentProcessId()) {
            ++count;
            *last = window;
        }
    }
    return count;
}

TEST(ReaderStopSignals, ASecondStartKeepsOneWindowAndStartsAfresh)
{
    std::string error;
    HANDLE first = StartStopSignals(&error);
    ASSERT_NE(first, nullptr) << error;
    HWND window = nullptr;
    EXPECT_EQ(ReaderWindows(&window), 1);
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The stop ends the alertable wait of the thread that started the signals (the library's "wait:N").
    EXPECT_EQ(SleepEx(5000, TRUE), DWORD(WAIT_IO_COMPLETION)) << "the window's close queues no APC to the watcher";
    ASSERT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0) << "the window's close ends the watch";
    EXPECT_TRUE(StopRequested());

    HANDLE second = StartStopSignals(&error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(second, first) << "a second event, and a second handler setting it";
    EXPECT_EQ(ReaderWindows(&window), 1) << "a second window and thread";
    EXPECT_FALSE(StopRequested()) << "the new watch starts told to end";
    EXPECT_EQ(WaitForSingleObject(second, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(SleepEx(0, TRUE), DWORD(0)) << "an APC with no stop";
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(SleepEx(5000, TRUE), DWORD(WAIT_IO_COMPLETION)) << "the second watch's stop queues no APC";
    EXPECT_EQ(WaitForSingleObject(second, 5000), WAIT_OBJECT_0) << "the one window still ends the watch";
    StopSignalsHandled();
}

TEST(ServeCrash, EndsWithItsOwnCodeInWords)
{
    const struct {
        const char* mode;
        const char* words;
    } cases[] = {
        {"--child-out-of-memory", "nowplaying: out of memory; it ended (exit code 4)"},
        {"--child-invalid-access", "nowplaying: crashed: an invalid memory access (exception 0xC0000005); it ended (exit code 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const SplitRun run = RunSplit(Quote(Utf8FromWide(ProgramPath())) + " " + c.mode);
        EXPECT_EQ(run.exitCode, DWORD(kCrashed)) << run.errors;
        EXPECT_EQ(run.errors, std::string(c.words) + "\r\n");
    }
}

}  // namespace

int RunChildMode(int, char** argv)
{
    EndOnCrash();
    if (strcmp(argv[1], "--child-out-of-memory") == 0) {
        // As the server's thread meets it, with nothing in its way catching it (the allocator's own
        // failure is left out: Wine's heap spins a while before it gives up on 32-bit room).
        StartGuardedThread([] { throw std::bad_alloc(); }).join();
        return 0;
    }
    if (strcmp(argv[1], "--child-invalid-access") == 0) {
        // A page reserved and never made accessible (Wine maps the page at address 0).
        int* volatile nowhere = static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
        *nowhere = 1;
        return 0;
    }
    return 12;
}
