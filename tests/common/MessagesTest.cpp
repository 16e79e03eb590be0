// Every message a user meets for the mistakes new users make, from the programs themselves: what went
// wrong and what to do, on standard error, one line, no %1, and the exit code the help names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "apps/common/WinText.h"
#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/LittleEndian.h"
#include "tests/support/Programs.h"
#include "tests/support/TestWindow.h"
#include "harness/ChildProcess.h"

namespace {

// The start of a PE file for another processor's DLL: what a 64-bit build of the library begins with.
std::string Pe64DllStart()
{
    std::string bytes(1024, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = char(0x80);
    memcpy(&bytes[0x80], "PE\0\0\x64\x86", 6);  // machine x64
    bytes[0x94] = char(0xF0);                     // size of the optional header
    bytes[0x96] = 0x22;                           // executable, large-address aware,
    bytes[0x97] = 0x20;                           // a DLL
    bytes[0x98] = 0x0B;                           // PE32+
    bytes[0x99] = 0x02;
    return bytes;
}

struct MessageCase {
    const char* name;
    std::string command;
    DWORD exitCode;
    std::string message;    // standard error, whole
    bool everyWay = false;  // also said the same on a console and down a pipe
};

// The command run on a console of ours, its output and errors on one screen buffer, as at a prompt:
// the buffer's lines without their trailing blanks, each ended by "\n". A program that writes the
// console bytes in place of text shows them as the code page's characters.
std::string RunOnConsole(const std::string& command, DWORD* exitCode)
{
    // A console of its own: the one a test may run under takes no second screen buffer.
    const bool had = FreeConsole() != 0;
    const bool ours = AllocConsole() != 0;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
    const SHORT width = 400, height = 100;  // a line of the longest message unwrapped; past any window
    std::string shown;
    *exitCode = 0xFFFFFFFF;
    if (screen == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(screen, {width, height})) {
        shown = "<no screen buffer: " + SystemMessage(GetLastError()) + " (console " + (ours ? "made" : "not made") + ")>";
    } else {
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = start.hStdError = screen;
        PROCESS_INFORMATION process = {};
        std::wstring line = WideFromUtf8(command);
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
            if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
                TerminateProcess(process.hProcess, 0xDEAD);
            GetExitCodeProcess(process.hProcess, exitCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        for (SHORT row = 0; row < height; ++row) {
            std::wstring cells(width, L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, &cells[0], width, {0, row}, &read);
            cells.resize(cells.find_last_not_of(L' ') + 1);
            shown += Utf8FromWide(cells) + "\n";
        }
        shown.resize(shown.find_last_not_of('\n') + 1);
        shown += "\n";
    }
    if (screen != INVALID_HANDLE_VALUE)
        CloseHandle(screen);
    if (ours)
        FreeConsole();
    if (had)
        AttachConsole(ATTACH_PARENT_PROCESS);
    return shown;
}

TEST(Messages, EachMistakeIsAnsweredWithWhatToDo)
{
    const HeldWindow held;
    const std::string dir = FreshFolder("messages");
    const std::string x64 = dir + "\\x64\\iTunesTintlamp.dll", text = dir + "\\notes.dll",
                      empty = dir + "\\empty.dll", missing = dir + "\\iTunesTintlamp.dll",
                      gone = dir + "\\gone\\iTunesTintlamp.dll", emptySong = dir + "\\empty.mp3",
                      textSong = dir + "\\notes.mp3",
                      // Cyrillic and Greek: code page 1252 has neither, so only the wide API shows them.
                      unicodeSong = dir + "\\\xD0\x9F\xD1\x96\xD1\x81\xD0\xBD\xD1\x8F \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.mp3";
    CreateDirectoryW(WideFromUtf8(dir + "\\x64").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(x64, Pe64DllStart()));
    ASSERT_TRUE(WriteBytes(text, "this is not a library\r\n"));
    ASSERT_TRUE(WriteBytes(empty, ""));
    ASSERT_TRUE(WriteBytes(emptySong, ""));
    ASSERT_TRUE(WriteBytes(unicodeSong, ""));
    ASSERT_TRUE(WriteBytes(textSong, "ID3 is what a tag starts with, but this is text\r\n"));
    // nowplaying as installed: in a folder of its own, no DLL beside it.
    CreateDirectoryW(WideFromUtf8(dir + "\\programs").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + "nowplaying.exe").c_str(),
                          WideFromUtf8(dir + "\\programs\\nowplaying.exe").c_str(), FALSE));
    const std::string tintplay = TintplayCommand("") + " ", nowplaying = ReaderCommand("") + " ";
    const std::string load = "cannot load ";
    const std::string bitness = ": it is a 64-bit DLL, and this program is 32-bit: it loads only a 32-bit DLL, "
                                "such as the iTunesTintlamp.dll of this release";
    const std::string notDll = ": it is not a DLL (no Windows program header: a text file, or a cut download); "
                               "give --dll the path of iTunesTintlamp.dll";
    const std::string folder = ": it is a folder, not the DLL; give --dll the path of the file, such as " + dir +
                               "\\iTunesTintlamp.dll";
    const std::string emptyDll = ": it is an empty file (0 bytes), not the DLL; copy iTunesTintlamp.dll from the "
                                 "release again";
    const std::string noFile = ": there is no such file (looked for that path exactly: the folder has no file of "
                               "that name); check the path given to --dll";
    const MessageCase cases[] = {
        {"tintplay, a 64-bit DLL", tintplay + "--dll " + Quote(x64), 3, "tintplay: " + load + x64 + bitness},
        {"nowplaying, a 64-bit DLL", nowplaying + "--dll " + Quote(x64), 2, "nowplaying: " + load + x64 + bitness},
        {"tintplay, a text file as the DLL", tintplay + "--dll " + Quote(text), 3, "tintplay: " + load + text + notDll},
        {"nowplaying, a text file as the DLL", nowplaying + "--dll " + Quote(text), 2,
         "nowplaying: " + load + text + notDll},
        {"tintplay, a folder as the DLL", tintplay + "--dll " + Quote(dir), 3, "tintplay: " + load + dir + folder},
        {"nowplaying, a folder as the DLL", nowplaying + "--dll " + Quote(dir), 2, "nowplaying: " + load + dir + folder},
        {"nowplaying, an empty DLL", nowplaying + "--dll " + Quote(empty), 2, "nowplaying: " + load + empty + emptyDll},
        {"tintplay, a missing DLL", tintplay + "--dll " + Quote(missing), 3, "tintplay: " + load + missing + noFile},
        {"nowplaying, a missing DLL", nowplaying + "--dll " + Quote(missing), 2, "nowplaying: " + load + missing + noFile},
        {"nowplaying, a DLL in a missing folder", nowplaying + "--dll " + Quote(gone), 2,
         "nowplaying: " + load + gone + ": there is no such file: the folder " + dir +
             "\\gone does not exist; check the path given to --dll"},
        {"nowplaying with no DLL beside it", Quote(dir + "\\programs\\nowplaying.exe") + " title", 2,
         "nowplaying: " + load + dir + "\\programs\\iTunesTintlamp.dll: there is no iTunesTintlamp.dll next to the "
         "program (looked for that file); give --dll the path of the DLL the player loads, in its plug-ins folder (or "
         "--dll player while it plays)"},
        {"nowplaying, a bare name found nowhere", nowplaying + "--dll no-such.dll", 2,
         "nowplaying: " + load + "no-such.dll: no file of that name was found (looked next to the program, in the "
         "current folder, the system's folders and the PATH); give --dll the DLL's whole path"},
        {"tintplay, an empty file played", tintplay + Quote(emptySong), 1,
         "tintplay: " + emptySong + ": empty file (0 bytes): there is nothing to play"},
        {"tintplay, an empty file named in Cyrillic and Greek", tintplay + Quote(unicodeSong), 1,
         "tintplay: " + unicodeSong + ": empty file (0 bytes): there is nothing to play", true},
        {"nowplaying, --format=", nowplaying + "--format={title}", 2,
         "nowplaying: unknown option --format={title}: write the value after a space, --format \"{title}\" (see "
         "nowplaying --help)"},
        {"tintplay, --seconds=", tintplay + "--seconds=1", 2,
         "tintplay: unknown option --seconds=1: write the value after a space, --seconds \"1\" (see tintplay --help)"},
        {"tintplay, a repeated option", tintplay + "--seconds 1 --seconds 2", 2,
         "tintplay: --seconds is given twice (see tintplay --help)"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SplitRun run = RunSplit(c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.errors, c.message + (c.command.find("nowplaying") != std::string::npos ? "\r\n" : "\n"));
        EXPECT_EQ(run.output, "") << "messages go to standard error";
        EXPECT_EQ(run.errors.find('%'), std::string::npos) << "a system message's insert left in: " << run.errors;
        if (!c.everyWay)
            continue;
        // A console shows the text whatever its code page; a pipe takes the same bytes as the file.
        DWORD exitCode;
        EXPECT_EQ(RunOnConsole(c.command, &exitCode), c.message + "\n") << "on a console";
        EXPECT_EQ(exitCode, c.exitCode) << "on a console";
        ChildProcess piped = StartProgram(c.command, true);
        EXPECT_EQ(FinishChild(&piped, &exitCode), run.errors) << "down a pipe";
        EXPECT_EQ(exitCode, c.exitCode) << "down a pipe";
    }

    // A text file named for an MP3 is not told it lacks a WAV header, and no system %1 shows.
    const SplitRun song = RunSplit(tintplay + Quote(textSong));
    EXPECT_EQ(song.exitCode, 1u);
    EXPECT_EQ(song.errors.rfind("tintplay: " + textSong + ": not audio that plays here: it is no WAV, and Media "
                                "Foundation cannot decode it (", 0), 0u) << song.errors;
    EXPECT_EQ(song.errors.find("RIFF"), std::string::npos) << song.errors;
    EXPECT_EQ(song.errors.find('%'), std::string::npos) << song.errors;
    EXPECT_EQ(song.errors.find('\n'), song.errors.size() - 1) << "one line: " << song.errors;
    RemoveFolder(dir + "\\x64");
    RemoveFolder(dir + "\\programs");
    RemoveFolder(dir);
}

// A second of 64-bit float silence, mono at 8 kHz: a format the sessions' sound server does not take.
std::string Float64Wave()
{
    const uint32_t rate = 8000, dataBytes = rate * 8;
    return "RIFF" + Le32(36 + dataBytes) + "WAVEfmt " + Le32(16) + Le16(3) + Le16(1) + Le32(rate) + Le32(rate * 8) +
           Le16(8) + Le16(64) + "data" + Le32(dataBytes) + std::string(dataBytes, '\0');
}

TEST(Messages, WarningsGoToStandardErrorNotToTheOutput)
{
    // tintplay says how it plays a format the device refuses (as 16-bit PCM) or, in a session without
    // a sound server, that it keeps time by the clock, where a script reading its output never sees it.
    char sound[16] = {};
    GetEnvironmentVariableA("TINTLAMP_SOUND", sound, sizeof sound);
    const std::string warning = strcmp(sound, "pulse") == 0
                                    ? "tintplay: the audio device does not take this format; it plays it converted "
                                      "to 16-bit PCM"
                                    : "tintplay: no audio device plays this; keeping time by the clock";
    const HeldWindow held;
    const std::string song = TempPath("tp-float64.wav");
    ASSERT_TRUE(WriteBytes(song, Float64Wave()));
    const SplitRun run = RunSplit(TintplayCommand(Quote(song) + " --seconds 0.3"));
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find(warning), std::string::npos) << run.errors;
    DeleteFileW(WideFromUtf8(song).c_str());
}

TEST(Messages, NoSystemMessageKeepsItsInsert)
{
    // Windows' and Wine's texts for these hold %1.
    for (DWORD code : {DWORD(ERROR_BAD_EXE_FORMAT), DWORD(ERROR_INVALID_ORDINAL),
                       DWORD(ERROR_PROC_NOT_FOUND)}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(SystemMessage(code, "C:\\x.dll").find('%'), std::string::npos) << SystemMessage(code, "C:\\x.dll");
        EXPECT_EQ(SystemMessage(code).find('%'), std::string::npos) << SystemMessage(code);
    }
    EXPECT_NE(SystemMessage(ERROR_BAD_EXE_FORMAT, "C:\\x.dll").find("C:\\x.dll"), std::string::npos)
        << SystemMessage(ERROR_BAD_EXE_FORMAT, "C:\\x.dll");
}

}  // namespace
