// nowplaying's glue around its watch and server, in a process of the test's own: the stop signals
// started once however often a watch starts, a system call refused at the signals' or the server's
// start, and a crash ending with its own exit code, in words.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderServer_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "harness/ChildProcess.h"
#include "harness/ImageSections.h"
#include "harness/TestFiles.h"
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

// What the stop signals need from the system, each refused in a process of its own (the signals start
// once a process): the start fails in words, and leaves nothing behind that keeps a later start from
// working.
TEST(ReaderStopSignals, ARefusedStartSaysWhatItLacksAndLeavesNoHandler)
{
    const std::string lacks = SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
    const struct {
        const char* refused;
        std::string said;
    } cases[] = {
        {"SetConsoleCtrlHandler", "cannot watch: no handler for Ctrl+C (" + lacks + ")"},
        {"CreateThread", "cannot watch: no thread for its window (" + lacks + ")"},
        {"RegisterClassW", "cannot watch: no window to hear taskkill and a logoff (" + lacks + ")"},
        {"CreateWindowExW", "cannot watch: no window to hear taskkill and a logoff (" + lacks + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const SplitRun run = RunSplit(Quote(Utf8FromWide(ProgramPath())) + " --child-refuse-start " + c.refused);
        EXPECT_EQ(run.output, c.said + "\r\nhandlers left: 0\r\nstarts after: yes\r\n") << run.errors;
        EXPECT_EQ(run.exitCode, 0u) << run.errors;
    }
}

// The socket calls of this program, refused on demand with WSAENOBUFS (an error no start would meet
// here by chance).
decltype(&setsockopt) s_RealSetOption;
decltype(&getsockname) s_RealSocketName;
bool s_RefuseExclusiveUse, s_RefuseSocketName;
int s_ExclusiveUseAsked, s_SocketNameAsked;

int WINAPI RefusingSetOption(SOCKET socket, int level, int name, const char* value, int size)
{
    if (level == SOL_SOCKET && name == SO_EXCLUSIVEADDRUSE) {
        ++s_ExclusiveUseAsked;
        if (s_RefuseExclusiveUse) {
            WSASetLastError(WSAENOBUFS);
            return SOCKET_ERROR;
        }
    }
    return s_RealSetOption(socket, level, name, value, size);
}

int WINAPI RefusingSocketName(SOCKET socket, sockaddr* address, int* size)
{
    ++s_SocketNameAsked;
    if (s_RefuseSocketName) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    return s_RealSocketName(socket, address, size);
}

// A start that cannot have the port to itself, or cannot learn which port it has, does not serve: it
// fails, and says so with the socket call's own error.
TEST(ServeStart, ARefusedSocketCallFailsTheStartWithItsError)
{
    HMODULE self = GetModuleHandleW(nullptr);
    s_RealSetOption = reinterpret_cast<decltype(s_RealSetOption)>(
        PatchImport(self, "ws2_32.dll", "setsockopt", reinterpret_cast<void*>(RefusingSetOption)));
    ASSERT_NE(s_RealSetOption, nullptr) << "this program imports no setsockopt";
    s_RealSocketName = reinterpret_cast<decltype(s_RealSocketName)>(
        PatchImport(self, "ws2_32.dll", "getsockname", reinterpret_cast<void*>(RefusingSocketName)));
    ASSERT_NE(s_RealSocketName, nullptr) << "this program imports no getsockname";

    const struct {
        const char* refused;
        bool exclusiveUse, socketName;
    } cases[] = {
        {"nothing", false, false},
        {"SO_EXCLUSIVEADDRUSE", true, false},
        {"getsockname", false, true},
    };
    const std::string said = "cannot serve on 127.0.0.1:0: " + SystemMessage(WSAENOBUFS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        s_RefuseExclusiveUse = c.exclusiveUse;
        s_RefuseSocketName = c.socketName;
        s_ExclusiveUseAsked = s_SocketNameAsked = 0;
        ReaderServer* server = nullptr;
        std::string error;
        const ServerStart start = StartServer("127.0.0.1", 0, L"", ServedTexts{}, &server, &error);
        EXPECT_EQ(s_ExclusiveUseAsked, 1) << "the port is not asked for this server's use alone, once";
        EXPECT_GE(s_SocketNameAsked, c.exclusiveUse ? 0 : 1) << "the port the system chose is not asked";
        if (!c.exclusiveUse && !c.socketName) {
            ASSERT_EQ(start, ServerStart::Started) << error;
            EXPECT_NE(ServerPort(server), 0);
            StopServer(server);
            continue;
        }
        EXPECT_EQ(start, ServerStart::Failed) << "a start that " << c.refused << " refused serves on";
        EXPECT_EQ(server, nullptr);
        EXPECT_EQ(error, said);
        if (start == ServerStart::Started)
            StopServer(server);
    }
    s_RefuseExclusiveUse = s_RefuseSocketName = false;
    PatchImport(self, "ws2_32.dll", "setsockopt", reinterpret_cast<void*>(s_RealSetOption));
    PatchImport(self, "ws2_32.dll", "getsockname", reinterpret_cast<void*>(s_RealSocketName));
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

namespace {

// The one call a --child-refuse-start refuses, and the console handlers this process has added less
// those it has removed.
const char* s_RefusedCall;
int s_HandlersLeft;
decltype(&SetConsoleCtrlHandler) s_RealSetHandler;
decltype(&CreateThread) s_RealCreateThread;
decltype(&RegisterClassW) s_RealRegisterClass;
decltype(&CreateWindowExW) s_RealCreateWindow;

bool Refused(const char* call)
{
    if (!s_RefusedCall || strcmp(s_RefusedCall, call) != 0)
        return false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

BOOL WINAPI RefusingSetHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (Refused("SetConsoleCtrlHandler"))
        return FALSE;
    const BOOL done = s_RealSetHandler(handler, add);
    if (done)
        s_HandlersLeft += add ? 1 : -1;
    return done;
}

HANDLE WINAPI RefusingCreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                   void* parameter, DWORD flags, DWORD* id)
{
    return Refused("CreateThread") ? nullptr : s_RealCreateThread(security, stack, start, parameter, flags, id);
}

ATOM WINAPI RefusingRegisterClass(const WNDCLASSW* windowClass)
{
    return Refused("RegisterClassW") ? 0 : s_RealRegisterClass(windowClass);
}

HWND WINAPI RefusingCreateWindow(DWORD exStyle, const WCHAR* className, const WCHAR* name, DWORD style, int x, int y,
                                 int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* parameter)
{
    return Refused("CreateWindowExW") ? nullptr
                                      : s_RealCreateWindow(exStyle, className, name, style, x, y, width, height, parent,
                                                           menu, instance, parameter);
}

// Starts the stop signals with one call refused, then again with none: prints what the first start
// said, the handlers it left, and whether the second started.
int RefuseStart(const char* call)
{
    HMODULE self = GetModuleHandleW(nullptr);
    s_RealSetHandler = reinterpret_cast<decltype(s_RealSetHandler)>(
        PatchImport(self, "kernel32.dll", "SetConsoleCtrlHandler", reinterpret_cast<void*>(RefusingSetHandler)));
    s_RealCreateThread = reinterpret_cast<decltype(s_RealCreateThread)>(
        PatchImport(self, "kernel32.dll", "CreateThread", reinterpret_cast<void*>(RefusingCreateThread)));
    s_RealRegisterClass = reinterpret_cast<decltype(s_RealRegisterClass)>(
        PatchImport(self, "user32.dll", "RegisterClassW", reinterpret_cast<void*>(RefusingRegisterClass)));
    s_RealCreateWindow = reinterpret_cast<decltype(s_RealCreateWindow)>(
        PatchImport(self, "user32.dll", "CreateWindowExW", reinterpret_cast<void*>(RefusingCreateWindow)));
    if (!s_RealSetHandler || !s_RealCreateThread || !s_RealRegisterClass || !s_RealCreateWindow) {
        printf("this program does not import every call it refuses\n");
        return 1;
    }
    s_RefusedCall = call;
    std::string error;
    HANDLE stop = StartStopSignals(&error);
    printf("%s\nhandlers left: %d\n", stop ? "started" : error.c_str(), s_HandlersLeft);
    s_RefusedCall = nullptr;
    error.clear();
    printf("starts after: %s\n", StartStopSignals(&error) ? "yes" : error.c_str());
    fflush(stdout);
    return 0;
}

}  // namespace

int RunChildMode(int argc, char** argv)
{
    EndOnCrash();
    if (strcmp(argv[1], "--child-refuse-start") == 0 && argc > 2)
        return RefuseStart(argv[2]);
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
