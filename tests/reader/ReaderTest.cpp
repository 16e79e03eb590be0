// nowplaying run as scripts and overlays run it: a real process reading the texts this test publishes,
// writing to pipes and files, refusing bad input, and ending a watch in every way a user ends one.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/PlayerFixture.h"
#include "harness/TestFiles.h"
#include "tests/support/ChildSide.h"
#include "harness/ChildProcess.h"
#include "tests/support/Programs.h"
#include "tests/support/Promises.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderOutput_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "harness/ImageSections.h"
#include "library/bridge/Section.h"

namespace {

// The file's identity: a file replaced by a move is a new file.
uint64_t FileIdentity(const std::string& path)
{
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

// Waits until the file holds bytes; returns what it holds then, or at the end.
std::string WaitForFile(const std::string& path, const std::string& bytes, DWORD ms = 3000)
{
    std::string seen;
    Within(ms, [&] { return (seen = ReadBytes(path, "<missing>")) == bytes; });
    return seen;
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindReaderWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    wchar_t name[64];
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && GetClassNameW(window, name, 64) && wcscmp(name, kReaderWindowClass) == 0)
        search->found = window;
    return !search->found;
}

// The hidden window of a watching nowplaying, once it has one.
HWND ReaderWindow(HANDLE process)
{
    WindowSearch search = {GetProcessId(process), nullptr};
    Within(3000, [&] {
        EnumWindows(FindReaderWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return search.found;
}

// Reads lines until one is expected; returns it, or the last line read when none was in time.
std::string ReadUntilLine(ChildProcess* child, const std::string& expected, DWORD ms = 5000)
{
    std::string line;
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
        line = ReadChildLine(child, ms);
        if (line == expected || line.find("<") != std::string::npos)
            break;
    }
    return line;
}

// A file of the source tree, through Wine's drive for the root of the machine.
std::string SourceFile(const std::string& path)
{
    return "Z:" TINTLAMP_SOURCE_DIR "/" + path;
}

// The test holds the library too, so the texts it publishes are there for the reader whatever ran before.
class ReaderTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        Send(FourCC("vstp"));
    }

    void Publish(const std::string& title, const std::string& artist, const std::string& album)
    {
        TrackRecord track = MakeTrack(title, artist, album);
        ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    }
};

TEST_F(ReaderTest, KeysFormatsStateAndJson)
{
    Publish("Say \"Hi\" \\ Bye", "The\tBand", "Al\x1F" "bum");
    const struct {
        const char* arguments;
        std::string output;
    } cases[] = {
        {"", "The\tBand - Say \"Hi\" \\ Bye\r\n"},
        {"title", "Say \"Hi\" \\ Bye\r\n"},
        {"artist", "The\tBand\r\n"},
        {"state", "playing\r\n"},
        {"--format \"{album}: {title} {{by}} {artist}\"", "Al\x1F" "bum: Say \"Hi\" \\ Bye {by} The\tBand\r\n"},
        {"--format \"{title}\\n{artist}\\t[({album})]\"", "Say \"Hi\" \\ Bye\nThe\tBand\t(Al\x1F" "bum)\r\n"},
        {"--format \"{title}\" --max-length 5", "Say \xE2\x80\xA6\r\n"},
        {"--json", "{\"title\": \"Say \\\"Hi\\\" \\\\ Bye\", \"artist\": \"The\\tBand\", \"album\": \"Al\\u001fbum\", "
                   "\"state\": \"playing\"}\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramRun run = RunReader(c.arguments);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output, c.output);
    }
    Send(FourCC("vpau"));
    EXPECT_EQ(RunReader("state").output, "paused\r\n");
    EXPECT_EQ(RunReader("--stopped -").output, "The\tBand - Say \"Hi\" \\ Bye\r\n") << "a pause keeps the texts";
    EXPECT_EQ(RunReader("--format \"{state}: {artist}\"").output, "paused: The\tBand\r\n");
    Send(FourCC("vunp"));
    EXPECT_EQ(RunReader("state").output, "playing\r\n");
    Publish("Only a Title", "", "");
    EXPECT_EQ(RunReader("--format \"[{artist} - ]{title}\"").output, "Only a Title\r\n");
    Send(FourCC("vstp"));
    EXPECT_EQ(RunReader("").output, "\r\n");
    EXPECT_EQ(RunReader("state").output, "stopped\r\n");
    EXPECT_EQ(RunReader("--stopped \"not playing\"").output, "not playing\r\n");
    EXPECT_EQ(RunReader("--json").output, "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}\r\n");
}

TEST_F(ReaderTest, OutputFileInEachEncoding)
{
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI bytes below are those of code page 1252";
    Publish("J\xE4vla Sladdar", "Glasvegas", "");
    const std::string utf16("J\0\xE4\0v\0l\0a\0 \0S\0l\0a\0d\0d\0a\0r\0", 26);
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"utf8", "J\xC3\xA4vla Sladdar"},
        {"utf8-bom", "\xEF\xBB\xBFJ\xC3\xA4vla Sladdar"},
        {"utf16", "\xFF\xFE" + utf16},
        {"ansi", "J\xE4vla Sladdar"},
    };
    const std::string path = FreshFolder("nowplaying-encodings") + "\\out.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        DeleteFileW(WideFromUtf8(path).c_str());
        ProgramRun run = RunReader("title --output " + Quote(path) + " --encoding " + c.encoding);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(ReadBytes(path, "<missing>"), c.bytes);
    }
}

// UTF-16 bytes of UTF-8 text, after their byte order mark.
// What --encoding utf16 writes: a byte order mark, then UTF-16LE.
std::string Utf16File(const std::string& utf8)
{
    return "\xFF\xFE" + Utf16Bytes(utf8);
}

TEST_F(ReaderTest, OutputDirKeepsOneFilePerFieldInEachEncoding)
{
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI bytes below are those of code page 1252";
    Publish("J\xE4vla", "", "Album");
    const std::string title = "J\xC3\xA4vla", bom = "\xEF\xBB\xBF";
    const std::string json = "{\"title\": \"J\xC3\xA4vla\", \"artist\": \"\", \"album\": \"Album\", \"state\": \"playing\"}";
    const struct {
        const char* encoding;
        std::string title, artist, album, state, json, printed;
    } cases[] = {
        {"utf8", title, "", "Album", "playing", json, title + "\r\n"},
        {"utf8-bom", bom + title, bom, bom + "Album", bom + "playing", bom + json, bom + title + "\r\n"},
        {"utf16", Utf16File(title), Utf16File(""), Utf16File("Album"), Utf16File("playing"), Utf16File(json),
         Utf16File(title + "\r\n")},
        {"ansi", "J\xE4vla", "", "Album", "playing",
         "{\"title\": \"J\\u00e4vla\", \"artist\": \"\", \"album\": \"Album\", \"state\": \"playing\"}", "J\xE4vla\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string dir = FreshFolder(std::string("nowplaying-dir-") + c.encoding);
        ProgramRun run = RunReader("--output-dir " + Quote(dir) + " --format \"[{artist} - ]{title}\" --encoding " + c.encoding);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.output, c.printed) << "the line goes to standard output too";
        EXPECT_EQ(ReadBytes(dir + "\\title.txt", "<missing>"), c.title);
        EXPECT_EQ(ReadBytes(dir + "\\artist.txt", "<missing>"), c.artist);
        EXPECT_EQ(ReadBytes(dir + "\\album.txt", "<missing>"), c.album);
        EXPECT_EQ(ReadBytes(dir + "\\state.txt", "<missing>"), c.state);
        EXPECT_EQ(ReadBytes(dir + "\\nowplaying.txt", "<missing>"), c.title) << "the --format line";
        EXPECT_EQ(ReadBytes(dir + "\\nowplaying.json", "<missing>"), c.json);
        EXPECT_EQ(ReadBytes(dir + "\\overlay.html", "<missing>"), ReadBytes(SourceFile("apps/nowplaying/overlay.html"), "<missing>"))
            << "the built-in page, in UTF-8 whatever the encoding";
    }
}

TEST_F(ReaderTest, OutputDirReplacesOnlyWhatChangedAndNeverTheUsersPage)
{
    const std::string dir = FreshFolder("nowplaying-changes");
    Publish("First", "Band", "Album");
    const std::string run = "--output-dir " + Quote(dir);
    ASSERT_EQ(RunReader(run).exitCode, 0u);
    ASSERT_TRUE(WriteBytes(dir + "\\overlay.html", "<p>my own page</p>"));
    const char* names[] = {"title.txt", "artist.txt", "album.txt", "state.txt", "nowplaying.txt", "nowplaying.json"};
    uint64_t before[6];
    for (int i = 0; i < 6; ++i)
        before[i] = FileIdentity(dir + "\\" + names[i]);

    Publish("Second", "Band", "Album");
    ProgramRun again = RunReader(run);
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_EQ(ReadBytes(dir + "\\overlay.html", "<missing>"), "<p>my own page</p>") << "the user's page is kept";
    EXPECT_EQ(ReadBytes(dir + "\\title.txt", "<missing>"), "Second");
    const bool changed[] = {true, false, false, false, true, true};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(FileIdentity(dir + "\\" + names[i]) != before[i], changed[i]) << "replaced exactly when it changed";
    }
    DeleteFileW(WideFromUtf8(dir + "\\overlay.html").c_str());
    EXPECT_EQ(RunReader(run).exitCode, 0u);
    EXPECT_EQ(ReadBytes(dir + "\\overlay.html", "<missing>").rfind("<!DOCTYPE html>", 0), 0u) << "a deleted page comes back";
}

TEST_F(ReaderTest, WatchPrintsEachChangeAndKeepsTheFileCurrent)
{
    Publish("First", "Artist", "Album");
    const std::string path = FreshFolder("nowplaying-watch") + "\\out.txt";
    ChildProcess watcher = StartProgram(ReaderCommand("--watch --interval 50 --output " + Quote(path)), true);
    EXPECT_EQ(ReadChildLine(&watcher), "Artist - First");
    EXPECT_EQ(ReadBytes(path, "<missing>"), "Artist - First");
    Publish("Second", "Artist", "Album");
    EXPECT_EQ(ReadChildLine(&watcher), "Artist - Second");
    Send(FourCC("vstp"));
    EXPECT_EQ(ReadChildLine(&watcher), "");
    Publish("Third", "Other", "Album");
    EXPECT_EQ(ReadChildLine(&watcher), "Other - Third");
    EXPECT_EQ(WaitForFile(path, "Other - Third"), "Other - Third");
    DWORD exitCode;
    FinishChild(&watcher, &exitCode, 0);
}

// A watch is woken by the library's write itself: with an hour's --interval, each change is printed as
// it comes, the stop too; and it ends on WM_CLOSE while it waits.
TEST_F(ReaderTest, AWatchIsWokenByThePublish)
{
    auto* listeners = reinterpret_cast<std::atomic<uint64_t>*>(SharedSectionOf(module) + offsetof(SharedSection, Listeners));
    for (size_t i = 0; i < 16; ++i)
        listeners[i] = 0;  // none left by an earlier test's reader, killed while it waited
    Publish("One", "A", "");
    ChildProcess watcher = StartProgram(ReaderCommand("--watch --interval 3600000"), true);
    EXPECT_EQ(ReadChildLine(&watcher, 10000), "A - One");
    for (const char* title : {"Two", "Three", "Four"}) {
        Publish(title, "A", "");
        EXPECT_EQ(ReadChildLine(&watcher, 10000), std::string("A - ") + title);
    }
    Send(FourCC("vstp"));
    EXPECT_EQ(ReadChildLine(&watcher, 10000), "");
    // Once the watch waits on the library (its entry in the listener table), for up to a second: the close
    // ends that wait at once.
    EXPECT_TRUE(Within(5000, [&] { return std::any_of(listeners, listeners + 16, [](const std::atomic<uint64_t>& l) { return l.load() != 0; }); }))
        << "the watch never waited";
    const ULONGLONG closedAt = GetTickCount64();
    PostMessageW(ReaderWindow(watcher.process), WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(watcher.process, 10000), WAIT_OBJECT_0);
    const ULONGLONG endedMs = GetTickCount64() - closedAt;
    printf("the watch ended %llu ms after WM_CLOSE\n", endedMs);
    EXPECT_LT(endedMs, ULONGLONG(kPromiseSlack * TINTLAMP_STOPPED_WITHIN_MS)) << "the close waited for the wait to run out";
    DWORD exitCode;
    EXPECT_EQ(FinishChild(&watcher, &exitCode, 10000), "") << "stopped already said";
    EXPECT_EQ(exitCode, 0u);
}

// A byte order mark starts a stream, once: a line after it carries none.
TEST_F(ReaderTest, WatchOnAPipeWritesTheByteOrderMarkOnce)
{
    const struct {
        const char* encoding;
        std::string one, two, stopped;  // the bytes of each line
    } cases[] = {
        {"utf8-bom", "\xEF\xBB\xBF" "A - One\r\n", "A - Two\r\n", "\r\n"},
        {"utf16", Utf16File("A - One\r\n"), Utf16Bytes("A - Two\r\n"), Utf16Bytes("\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Publish("One", "A", "");
        ChildProcess watcher = StartProgram(ReaderCommand(std::string("--watch --interval 20 --encoding ") + c.encoding), true);
        EXPECT_EQ(ReadChildBytes(&watcher, c.one.size(), 5000), c.one);
        Publish("Two", "A", "");
        EXPECT_EQ(ReadChildBytes(&watcher, c.two.size(), 5000), c.two);
        HWND window = ReaderWindow(watcher.process);
        ASSERT_NE(window, nullptr);
        PostMessageW(window, WM_CLOSE, 0, 0);  // ends the watch with the stopped line
        DWORD exitCode;
        EXPECT_EQ(FinishChild(&watcher, &exitCode, 5000), c.stopped);
        EXPECT_EQ(exitCode, 0u);
    }
}

TEST_F(ReaderTest, WatchEndsWhenItsOutputIsClosed)
{
    const struct {
        const char* name;
        bool changeAfterClose;
    } cases[] = {
        {"a change written to the closed pipe", true},
        {"no change: the pipe's end is noticed all the same (| head -1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = FreshFolder("nowplaying-closed");
        Publish("Before", "Band", "");
        ChildProcess watcher = StartProgramErrorsTo(
            ReaderCommand("--watch --interval 50 --stopped Stopped --output " + Quote(dir + "\\out.txt")), dir + "\\errors.txt");
        EXPECT_EQ(ReadChildLine(&watcher), "Band - Before");
        CloseHandle(watcher.stdoutRead);
        watcher.stdoutRead = nullptr;
        if (c.changeAfterClose)
            Publish("After", "Band", "");
        EXPECT_EQ(WaitForSingleObject(watcher.process, 3000), WAIT_OBJECT_0) << "the watch goes on";
        DWORD exitCode;
        FinishChild(&watcher, &exitCode, 0);
        EXPECT_EQ(exitCode, 1u);
        EXPECT_EQ(ReadBytes(dir + "\\errors.txt", "<missing>"), "nowplaying: standard output was closed\r\n");
        EXPECT_EQ(ReadBytes(dir + "\\out.txt", "<missing>"), "Stopped") << "the file is left saying stopped";
    }
}

TEST_F(ReaderTest, WatchLeavesItsOutputsStoppedHoweverItIsEnded)
{
    const struct {
        const char* name;
        bool endSession;  // else taskkill, which sends WM_CLOSE
    } cases[] = {
        {"taskkill without /f", false},
        {"the user logs off", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = FreshFolder("nowplaying-ended");
        Publish("Playing", "Band", "Album");
        ChildProcess watcher =
            StartProgram(ReaderCommand("--watch --quiet --interval 50 --stopped Nothing --output-dir " + Quote(dir)), true);
        ASSERT_EQ(WaitForFile(dir + "\\title.txt", "Playing"), "Playing");
        if (c.endSession) {
            // The system ends the process once WM_ENDSESSION returns: by then the files must say stopped.
            HWND window = ReaderWindow(watcher.process);
            ASSERT_NE(window, nullptr);
            DWORD_PTR answer = 0;
            EXPECT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer));
            EXPECT_EQ(answer, TRUE);
            // Its reply may never come: the process may end first. The files below tell.
            SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
            TerminateProcess(watcher.process, 0);
        } else {
            ASSERT_NE(ReaderWindow(watcher.process), nullptr);
            DWORD killed;
            ChildProcess taskkill = StartProgram("taskkill /pid " + std::to_string(GetProcessId(watcher.process)), true);
            const std::string said = FinishChild(&taskkill, &killed, 10000);
            EXPECT_EQ(killed, 0u) << said;
            EXPECT_EQ(WaitForSingleObject(watcher.process, 5000), WAIT_OBJECT_0) << "taskkill ends the watch";
        }
        EXPECT_EQ(ReadBytes(dir + "\\state.txt", "<missing>"), "stopped");
        EXPECT_EQ(ReadBytes(dir + "\\title.txt", "<missing>"), "");
        EXPECT_EQ(ReadBytes(dir + "\\album.txt", "<missing>"), "");
        EXPECT_EQ(ReadBytes(dir + "\\nowplaying.txt", "<missing>"), "Nothing");
        EXPECT_EQ(ReadBytes(dir + "\\nowplaying.json", "<missing>"),
                  "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}");
        DWORD exitCode;
        std::string output = FinishChild(&watcher, &exitCode, 5000);
        EXPECT_EQ(output, "") << "--quiet";
        if (!c.endSession) {
            EXPECT_EQ(exitCode, 0u);
        }
    }
}

DWORD WINAPI SendConsoleEvent(void* event)
{
    return OnReaderConsoleControl(DWORD(uintptr_t(event)));
}

// A console closed, a logoff or a shutdown ends the process as soon as the handler returns: it returns
// only once the outputs say stopped. Ctrl+C and Ctrl+Break leave the process to end by itself.
TEST(ReaderStopSignals, TheConsoleHandlerReturnsAfterTheOutputsAreWritten)
{
    const struct {
        const char* name;
        DWORD event;
        bool waitsForOutputs;
    } cases[] = {
        {"Ctrl+C", CTRL_C_EVENT, false},
        {"Ctrl+Break", CTRL_BREAK_EVENT, false},
        {"the console closed", CTRL_CLOSE_EVENT, true},
        {"a logoff", CTRL_LOGOFF_EVENT, true},
        {"a shutdown", CTRL_SHUTDOWN_EVENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        HANDLE stop = StartStopSignals(&error);
        ASSERT_NE(stop, nullptr) << error;
        HANDLE handler = CreateThread(nullptr, 0, SendConsoleEvent, reinterpret_cast<void*>(uintptr_t(c.event)), 0, nullptr);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(SleepEx(5000, TRUE), DWORD(WAIT_IO_COMPLETION)) << "no APC ends the watcher's alertable wait";
        EXPECT_EQ(WaitForSingleObject(stop, 5000), WAIT_OBJECT_0) << "the watch is told to end";
        // The outputs are being written: a handler that returned now would let the process end first.
        const bool returnedBeforeTheOutputs = WaitForSingleObject(handler, c.waitsForOutputs ? 500 : 5000) == WAIT_OBJECT_0;
        EXPECT_EQ(returnedBeforeTheOutputs, !c.waitsForOutputs);
        StopSignalsHandled();
        EXPECT_EQ(WaitForSingleObject(handler, 5000), WAIT_OBJECT_0) << "returns once the outputs say stopped";
        CloseHandle(handler);
    }
}

decltype(&WideCharToMultiByte) s_RealNarrow;

// A conversion that leaves the thread's last error changed, as conversions of names that do not convert
// cleanly may.
int WINAPI NarrowSettingAnError(UINT codePage, DWORD flags, const WCHAR* text, int size, char* out, int room,
                                const char* fallback, BOOL* usedFallback)
{
    const int n = s_RealNarrow(codePage, flags, text, size, out, room, fallback, usedFallback);
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return n;
}

// A folder that cannot be made is said with the error of the call that failed, whatever the calls that
// build the message do to the thread's last error.
TEST(ReaderOutputFolder, AFolderThatCannotBeMadeSaysItsOwnError)
{
    HMODULE self = GetModuleHandleW(nullptr);
    s_RealNarrow = reinterpret_cast<decltype(s_RealNarrow)>(
        PatchImport(self, "kernel32.dll", "WideCharToMultiByte", reinterpret_cast<void*>(NarrowSettingAnError)));
    ASSERT_NE(s_RealNarrow, nullptr);
    const struct {
        const char* name;
        std::wstring folder;
        DWORD code;
    } cases[] = {
        {"under a missing folder", L"C:\\no-such-folder-here\\overlay", ERROR_PATH_NOT_FOUND},
        {"a name with a lone surrogate", L"C:\\no-such-folder-here\\\xD800\x00E4", ERROR_PATH_NOT_FOUND},
        {"a name with a character no name takes", L"C:\\over|lay", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        SetLastError(ERROR_GEN_FAILURE);  // what an earlier call left
        EXPECT_FALSE(PrepareOutputDir(c.folder, &error));
        EXPECT_EQ(error, "cannot make the folder " + Utf8FromWide(c.folder) + ": " + SystemMessage(c.code));
    }
    PatchImport(self, "kernel32.dll", "WideCharToMultiByte", reinterpret_cast<void*>(s_RealNarrow));
}

// Two readers kept on one folder (two scenes, two scripts) each replace its files through a temporary
// file of its own: neither fails on the other's, and the folder ends up right.
TEST_F(ReaderTest, TwoReadersKeepOneFolder)
{
    const std::string dir = FreshFolder("nowplaying-two-readers");
    const std::string errors[] = {FreshFolder("nowplaying-two-readers-1") + "\\errors.txt",
                                  FreshFolder("nowplaying-two-readers-2") + "\\errors.txt"};
    Publish("Song 0", "Band", "");
    std::vector<ChildProcess> readers;
    for (const std::string& file : errors)
        readers.push_back(StartProgramErrorsTo(ReaderCommand("--watch --quiet --interval 10 --output-dir " + Quote(dir)), file));
    ASSERT_EQ(WaitForFile(dir + "\\title.txt", "Song 0", 10000), "Song 0");
    for (int change = 1; change <= 40; ++change) {
        Publish("Song " + std::to_string(change), "Band", "");
        Sleep(15);
    }
    EXPECT_EQ(WaitForFile(dir + "\\title.txt", "Song 40"), "Song 40");
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "reader " << i + 1);
        EXPECT_EQ(WaitForSingleObject(readers[i].process, 0), WAIT_TIMEOUT) << "still watching";
        PostMessageW(ReaderWindow(readers[i].process), WM_CLOSE, 0, 0);
        DWORD exitCode;
        FinishChild(&readers[i], &exitCode, 5000);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(ReadBytes(errors[i], "<missing>"), "") << "nothing went wrong";
    }
    EXPECT_EQ(ReadBytes(dir + "\\state.txt", "<missing>"), "stopped");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideFromUtf8(dir + "\\*.tmp*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file left behind";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// A watch confirms its folder every few seconds while nothing changes, so a page can tell a reader that
// was killed from one that runs; only the JSON is rewritten for it, and a watch that ends unconfirms it.
TEST_F(ReaderTest, AWatchConfirmsItsFolderEveryFewSeconds)
{
    const std::string dir = FreshFolder("nowplaying-confirmed");
    Publish("Steady", "Band", "");
    ChildProcess watcher = StartProgram(ReaderCommand("--watch --quiet --interval 50 --output-dir " + Quote(dir)), true);
    ASSERT_TRUE(Within(5000, [&] { return Exists(dir + "\\nowplaying.json"); }));
    EXPECT_NE(ConfirmedIn(ReadBytes(dir + "\\nowplaying.json")), 0u) << "the first pass confirms what it writes";
    ASSERT_TRUE(Within(5000, [&] { return ConfirmedIn(ReadBytes(dir + "\\nowplaying.json")) != 0; }));
    const uint64_t first = ConfirmedIn(ReadBytes(dir + "\\nowplaying.json")), title = FileIdentity(dir + "\\title.txt");
    EXPECT_LT(first > UnixTimeMs() ? first - UnixTimeMs() : UnixTimeMs() - first, 60000u) << "the time of day, in ms since 1970";
    uint64_t next = first;
    EXPECT_TRUE(Within(10000, [&] { return (next = ConfirmedIn(ReadBytes(dir + "\\nowplaying.json"))) != first; }));
    EXPECT_GE(next, first + 3000) << "every few seconds, not at every poll";
    EXPECT_EQ(FileIdentity(dir + "\\title.txt"), title) << "the texts are not rewritten for it";
    PostMessageW(ReaderWindow(watcher.process), WM_CLOSE, 0, 0);
    DWORD exitCode;
    FinishChild(&watcher, &exitCode, 5000);
    EXPECT_EQ(ReadBytes(dir + "\\nowplaying.json"), "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}");
    ASSERT_EQ(RunReader("--output-dir " + Quote(dir)).exitCode, 0u);
    EXPECT_EQ(ConfirmedIn(ReadBytes(dir + "\\nowplaying.json")), 0u) << "a single read confirms nothing: nothing will again";
}

TEST_F(ReaderTest, AFailedWriteEndsTheWatchInWords)
{
    const std::string dir = FreshFolder("nowplaying-vanishing"), errors = FreshFolder("nowplaying-vanishing-errors") + "\\errors.txt";
    Publish("Here", "Band", "");
    ChildProcess watcher =
        StartProgramErrorsTo(ReaderCommand("--watch --quiet --interval 50 --output-dir " + Quote(dir)), errors);
    const std::string json = "{\"title\": \"Here\", \"artist\": \"Band\", \"album\": \"\", \"state\": \"playing\", \"confirmed\": ";
    ASSERT_TRUE(Within(3000, [&] { return ReadBytes(dir + "\\nowplaying.json").rfind(json, 0) == 0; }))
        << "the last of the files is written: " << ReadBytes(dir + "\\nowplaying.json");
    RemoveFolder(dir);
    ASSERT_EQ(GetFileAttributesW(WideFromUtf8(dir).c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is gone";
    Publish("Gone", "Band", "");
    EXPECT_EQ(WaitForSingleObject(watcher.process, 3000), WAIT_OBJECT_0) << "the watch goes on";
    DWORD exitCode;
    FinishChild(&watcher, &exitCode, 0);
    EXPECT_EQ(exitCode, 1u);
    EXPECT_EQ(ReadBytes(errors, "<missing>"), "nowplaying: cannot write " + dir + "\\title.txt: " + SystemMessage(ERROR_PATH_NOT_FOUND) + "\r\n");
}

// What a move over a file held open with no sharing is refused with: a sharing violation on Windows,
// access denied under Wine.
std::string HeldMessage(const std::string& path)
{
    HANDLE held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string other = path + ".other";
    HANDLE file = CreateFileW(WideFromUtf8(other).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
    DWORD code = 0;
    if (!MoveFileExW(WideFromUtf8(other).c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING))
        code = GetLastError();
    DeleteFileW(WideFromUtf8(other).c_str());
    CloseHandle(held);
    return "cannot replace " + path + ": " + SystemMessage(code);
}

// A file that cannot be replaced fails a one-off read in words, whatever holds it: no "trying again"
// from a program that is about to end.
TEST_F(ReaderTest, AFileThatCannotBeReplacedFailsAReadWithCode2)
{
    const std::string dir = FreshFolder("nowplaying-unreplaceable"), file = dir + "\\out.txt", folder = dir + "\\a-folder";
    ASSERT_TRUE(WriteBytes(file, "old"));
    const struct {
        const char* name;
        std::string path;
        DWORD attributes;  // given to the file, if not 0
        bool held;         // open here, shared with no one
        std::string message;
    } cases[] = {
        {"a read-only file", file, FILE_ATTRIBUTE_READONLY, false, "cannot replace " + file + ": the file is read-only"},
        {"a folder", folder, 0, false, "cannot write " + folder + ": it is a folder"},
        {"a file another program holds", file, 0, true, HeldMessage(file)},
    };
    CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr);
    Publish("Song", "Band", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesW(WideFromUtf8(file).c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(WriteBytes(file, "old"));
        if (c.attributes)
            SetFileAttributesW(WideFromUtf8(file).c_str(), c.attributes);
        HANDLE held = c.held ? CreateFileW(WideFromUtf8(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE;
        ProgramRun run = RunReader("--output " + Quote(c.path));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.output, "nowplaying: " + c.message + "\r\n");
        EXPECT_EQ(ReadBytes(file, "<missing>"), "old");
    }
    SetFileAttributesW(WideFromUtf8(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(WideFromUtf8(folder).c_str());
    RemoveFolder(dir);
    EXPECT_EQ(GetFileAttributesW(WideFromUtf8(dir).c_str()), INVALID_FILE_ATTRIBUTES) << "no temporary file left behind";
}

// The moves and pauses of this thread's writes, taken by wrappers patched into this program's imports:
// the reader's file writes are linked into it, so what a pass does with a held file is counted as it
// happens.
struct WriteCalls {
    DWORD thread;
    int moves;          // its MoveFileExW calls
    DWORD pausedMs;     // the milliseconds of its Sleep calls, in all
};
WriteCalls s_Writes;
decltype(&MoveFileExW) s_RealMove;
decltype(&Sleep) s_RealPause;

BOOL WINAPI CountedMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (GetCurrentThreadId() == s_Writes.thread)
        ++s_Writes.moves;
    return s_RealMove(from, to, flags);
}

void WINAPI CountedPause(DWORD ms)
{
    if (GetCurrentThreadId() == s_Writes.thread)
        s_Writes.pausedMs += ms;
    s_RealPause(ms);
}

// A held file is waited on at its first try only: then one move at each pass, with no pause, so a watch
// goes on at its pace for as long as the file is held; freed, it is written at the next pass.
TEST(KeptFileWrite, AHeldFileIsWaitedOnOnceThenTriedOnceAPass)
{
    const std::string path = FreshFolder("nowplaying-held-tries") + "\\out.txt";
    ASSERT_TRUE(WriteBytes(path, "old"));
    HANDLE held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HMODULE self = GetModuleHandleW(nullptr);
    s_RealMove = reinterpret_cast<decltype(s_RealMove)>(
        PatchImport(self, "kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(CountedMove)));
    s_RealPause = reinterpret_cast<decltype(s_RealPause)>(
        PatchImport(self, "kernel32.dll", "Sleep", reinterpret_cast<void*>(CountedPause)));
    ASSERT_NE(s_RealMove, nullptr);
    ASSERT_NE(s_RealPause, nullptr);
    const struct {
        const char* name;
        bool held;
        KeptOutcome outcome;
        bool waited;  // some moves, with a second's pauses between them; else one move, no pause
    } passes[] = {
        {"the first try", true, KeptOutcome::Blocked, true},
        {"the next pass", true, KeptOutcome::StillBlocked, false},
        {"the pass after", true, KeptOutcome::StillBlocked, false},
        {"the pass once it is free", false, KeptOutcome::Written, false},
    };
    KeptFile file = {WideFromUtf8(path), KeptText::Line, "", false, false, false};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        if (!pass.held && held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        s_Writes = {GetCurrentThreadId(), 0, 0};
        std::string error;
        const KeptOutcome outcome = WriteKeptFile(&file, "new", true, &error);
        const WriteCalls calls = s_Writes;
        s_Writes.thread = 0;
        printf("%s: %d moves, %lu ms of pauses\n", pass.name, calls.moves, calls.pausedMs);
        EXPECT_EQ(int(outcome), int(pass.outcome)) << error;
        if (pass.waited) {
            EXPECT_GT(calls.moves, 1);
            EXPECT_GE(calls.pausedMs, 1000u) << "a second's patience the first time";
        } else {
            EXPECT_EQ(calls.moves, 1);
            EXPECT_EQ(calls.pausedMs, 0u) << "a pass held up by the file";
        }
    }
    EXPECT_EQ(ReadBytes(path, "<missing>"), "new") << "written at the pass once it was free";
    PatchImport(self, "kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(s_RealMove));
    PatchImport(self, "kernel32.dll", "Sleep", reinterpret_cast<void*>(s_RealPause));
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    RemoveFolder(path.substr(0, path.rfind('\\')));
}

// Watching, a held file warns once, and every change still reaches the other outputs while it is held
// (each printed before the next is published); freed, it is written at a later poll.
TEST_F(ReaderTest, WatchTriesAHeldFileAgainAndGoesOnWithTheOthers)
{
    const std::string path = FreshFolder("nowplaying-held") + "\\out.txt", errors = FreshFolder("nowplaying-held-errors") + "\\errors.txt";
    ASSERT_TRUE(WriteBytes(path, "old"));
    HANDLE held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string warning = "nowplaying: " + HeldMessage(path) + "; trying again at each poll\r\n";
    Publish("One", "A", "");
    ChildProcess watcher = StartProgramErrorsTo(ReaderCommand("--watch --interval 20 --output " + Quote(path)), errors);
    EXPECT_EQ(ReadChildLine(&watcher, 5000), "A - One");
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        Publish("T" + std::to_string(i), "A", "");
        EXPECT_EQ(ReadChildLine(&watcher, 5000), "A - T" + std::to_string(i)) << "each change, in order";
    }
    CloseHandle(held);
    EXPECT_EQ(WaitForFile(path, "A - T5"), "A - T5") << "written once it is free";
    EXPECT_EQ(ReadBytes(errors, "<missing>"), warning) << "one warning";
    PostMessageW(ReaderWindow(watcher.process), WM_CLOSE, 0, 0);
    DWORD exitCode;
    EXPECT_EQ(FinishChild(&watcher, &exitCode, 5000), "\r\n") << "the stopped line";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadBytes(path, "<missing>"), "");
}

// A run whose standard error goes to a file and whose standard output, with outputClosed, is a pipe
// already closed at its reading end (`| a-script-that-exited`); ended after 10 s if it has not ended.
DWORD RunWithErrorsTo(const std::string& commandLine, const std::string& errorFile, bool outputClosed)
{
    ChildProcess child = StartProgramErrorsTo(commandLine, errorFile, outputClosed);
    DWORD exitCode;
    FinishChild(&child, &exitCode, 10000);
    return exitCode;
}

// A watch whose first pass fails has already written its folder: it leaves it stopped, and its code
// says a write failed.
TEST_F(ReaderTest, AWatchFailingOnItsFirstPassLeavesItsFolderStopped)
{
    const std::string missing = FreshFolder("nowplaying-first-pass") + "\\no-such-folder\\out.txt";
    const struct {
        const char* name;
        bool outputClosed;
        std::string more, message;
    } cases[] = {
        {"standard output closed before the first line", true, "", "standard output was closed"},
        {"an --output that cannot be written", false, " --output " + Quote(missing),
         "cannot write " + missing + ": " + SystemMessage(ERROR_PATH_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = FreshFolder("nowplaying-first-pass-dir"), errors = FreshFolder("nowplaying-first-pass-errors") + "\\errors.txt";
        Publish("Song", "Band", "");
        const DWORD exitCode = RunWithErrorsTo(ReaderCommand("--watch --interval 50 --output-dir " + Quote(dir) + c.more),
                                               errors, c.outputClosed);
        EXPECT_EQ(exitCode, 1u);
        EXPECT_EQ(ReadBytes(errors, "<missing>"), "nowplaying: " + c.message + "\r\n");
        EXPECT_EQ(ReadBytes(dir + "\\state.txt", "<missing>"), "stopped");
        EXPECT_EQ(ReadBytes(dir + "\\title.txt", "<missing>"), "");
        EXPECT_EQ(ReadBytes(dir + "\\nowplaying.json", "<missing>"),
                  "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}");
    }
}

// The player's own state, as a watch and a script see it: tintplay's Space pauses and resumes, and a
// player that closes or is killed leaves the reader saying stopped, though the library keeps the texts.
TEST_F(ReaderTest, StateFollowsThePlayerThroughPauseAndItsEnd)
{
    const struct {
        const char* name;
        bool kill;  // else its window is closed
    } cases[] = {
        {"the player's window closed", false},
        {"the player killed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess watcher =
            StartProgram(ReaderCommand("--watch --interval 50 --stopped STOPPED --format \"{state}: {title}\""), true);
        ChildProcess player = StartPlayer("");  // its built-in track
        ASSERT_EQ(ReadUntilLine(&watcher, "playing: Lumawinky Demo"), "playing: Lumawinky Demo");
        HWND window = nullptr;
        Within(5000, [&] { return (window = FindWindowA("TintPlayWindow", nullptr)) != nullptr; });
        ASSERT_NE(window, nullptr);
        PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
        EXPECT_EQ(ReadChildLine(&watcher, 3000), "paused: Lumawinky Demo");
        EXPECT_EQ(RunReader("--json").output, "{\"title\": \"Lumawinky Demo\", \"artist\": \"iTunesTintlamp\", "
                                              "\"album\": \"Built-in Tones\", \"state\": \"paused\"}\r\n");
        PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
        EXPECT_EQ(ReadChildLine(&watcher, 3000), "playing: Lumawinky Demo");
        // Killed right after a write the watch has just looked at: it writes nothing more, and the watch
        // says stopped when it sees the player end, within the library's promise for "state".
        const ULONGLONG endedAt = GetTickCount64();
        if (c.kill)
            TerminateProcess(player.process, 9);
        else
            PostMessageA(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForSingleObject(player.process, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(ReadChildLine(&watcher, 3000), "STOPPED");
        const ULONGLONG stoppedMs = GetTickCount64() - endedAt;
        printf("%s: the watch said stopped %llu ms after\n", c.name, stoppedMs);
        EXPECT_LT(stoppedMs, ULONGLONG(kPromiseSlack * TINTLAMP_STOPPED_WITHIN_MS)) << "seen only at a later look";
        EXPECT_EQ(RunReader("state").output, "stopped\r\n");
        EXPECT_EQ(RunReader("title --stopped -").output, "-\r\n");
        EXPECT_EQ(RunReader("--json").output, "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}\r\n");
        if (c.kill) {
            EXPECT_EQ(QueryNowPlaying(query, "title"), "Lumawinky Demo")
                << "the library keeps a killed player's texts; the reader shows none";
        }
        DWORD exitCode;
        FinishChild(&player, &exitCode, 0);
        FinishChild(&watcher, &exitCode, 0);
    }
}

// Against a library without the state key, stopped means all three texts empty.
TEST_F(ReaderTest, WithoutTheStateKeyStoppedMeansNoTexts)
{
    const struct {
        const char* name;
        const char *title, *artist, *album;
        std::string state, line;
    } cases[] = {
        {"texts: playing", "Old", "Library", "", "playing", "Library - Old"},
        {"only an album: playing", "", "", "Album", "playing", ""},
        {"no texts: stopped", "", "", "", "stopped", "STOPPED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableA("FAKE_TITLE", c.title);
        SetEnvironmentVariableA("FAKE_ARTIST", c.artist);
        SetEnvironmentVariableA("FAKE_ALBUM", c.album);
        EXPECT_EQ(RunReader("state --dll fake_oldlibrary.dll").output, c.state + "\r\n");
        EXPECT_EQ(RunReader("--stopped STOPPED --dll fake_oldlibrary.dll").output, c.line + "\r\n");
    }
    for (const char* variable : {"FAKE_TITLE", "FAKE_ARTIST", "FAKE_ALBUM"})
        SetEnvironmentVariableA(variable, nullptr);
}

TEST_F(ReaderTest, RefusesBadInputInWordsWithCode2)
{
    const std::string missing = FreshFolder("nowplaying-bad") + "\\no-such-folder";
    const struct {
        const char* name;
        std::string arguments;
        std::string message;  // the whole line after "nowplaying: "
    } cases[] = {
        {"two keys", "title artist", "one key at most: both title and artist were given (see nowplaying --help)"},
        {"unknown key", "year", "unknown key year (use title, artist, album or state) (see nowplaying --help)"},
        {"given twice", "--stopped a --stopped b", "--stopped is given twice (see nowplaying --help)"},
        {"empty --output", "--output \"\"", "--output needs a file name, not an empty text (see nowplaying --help)"},
        {"--json with --format", "--json --format {title}",
         "--json and --format cannot be combined: the JSON object always holds every field, uncut (see nowplaying --help)"},
        {"unknown placeholder", "--format \"{artist} {year}\"",
         "unknown placeholder {year} in --format (use {title}, {artist}, {album} or {state}) (see nowplaying --help)"},
        {"--interval without --watch", "--interval 100",
         "--interval needs --watch or --serve: without either nowplaying reads once (see nowplaying --help)"},
        {"missing library", "--dll no-such.dll",
         "cannot load no-such.dll: no file of that name was found (looked next to the program, in the current folder, "
         "the system's folders and the PATH); give --dll the DLL's whole path"},
        {"no export", "--dll fake_noentry.dll", "fake_noentry.dll has no GetNowPlayingInfo export: it is not iTunesTintlamp.dll"},
        {"unwritable output", "--output " + Quote(missing + "\\out.txt"),
         "cannot write " + missing + "\\out.txt: " + SystemMessage(ERROR_PATH_NOT_FOUND)},
        {"folder in a missing folder", "--output-dir " + Quote(missing + "\\obs"),
         "cannot make the folder " + missing + "\\obs: " + SystemMessage(ERROR_PATH_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = RunReader(c.arguments);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.output, "nowplaying: " + c.message + "\r\n");
    }
    ProgramRun help = RunReader("--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.output.find("--interval MS     how often --watch looks at a library too old to wake it"), std::string::npos)
        << help.output;
    EXPECT_NE(help.output.find("Exit codes: 0 done"), std::string::npos) << help.output;
}

}  // namespace

// The reader is started by command line; this program's one mode holds a library loaded, as a player
// holds its copy, until its standard input closes: --child-hold-library PATH.
int RunChildMode(int argc, char** argv)
{
    if (argc < 3 || strcmp(argv[1], "--child-hold-library") != 0)
        return 12;
    if (!LoadLibraryW(WideFromUtf8(argv[2]).c_str()))
        return 13;
    printf("loaded\n");
    fflush(stdout);
    WaitForInputToClose();
    return 0;
}
