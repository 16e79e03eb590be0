// The reader and the players around it: a player with its own copy of the library (the player loads the
// one in its plug-ins folder), found from the system's module lists; and two players at once, where the
// one that stops is not the one whose track is showing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "apps/common/WinText.h"
#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderTrack.h"
#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestWindow.h"
#include "harness/ChildProcess.h"
#include "tests/support/Programs.h"
#include "apps/nowplaying/PlayerCopy_win32.h"

namespace {

class PlayersTest : public testing::Test {
protected:
    HeldWindow held;  // the desktop is never a player's, holding its output
};

ChildProcess Play(const std::string& file, const std::string& more)
{
    return StartPlayer(Quote(Media(file)) + " " + more);
}

TEST_F(PlayersTest, AStoppedReadWhileThePlayerHasItsOwnCopySaysSoThenDllPlayerReadsIt)
{
    // The player's own copy, in a plug-ins folder of its own; the reader runs from the build's folder.
    const std::string plugins = FreshFolder("players-plug-ins");
    const std::string copy = plugins + "\\iTunesTintlamp.dll";
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + "iTunesTintlamp.dll").c_str(), WideFromUtf8(copy).c_str(),
                          FALSE));
    ASSERT_EQ(ReadNowPlaying("state").output, "stopped\r\n") << "nothing may play before";
    ASSERT_NE(ReadNowPlaying("--dll player").exitCode, 0u) << "no player runs yet";
    EXPECT_EQ(ReadNowPlaying("--dll player").errors,
              "nowplaying: --dll player: no player of this session has iTunesTintlamp.dll loaded; start the "
              "player with the Lumawinky visualizer chosen (or tintplay), or give --dll the DLL's path\r\n");

    // A watch holds the build's copy: the same file as the reader's, so nothing is said of it.
    const std::string folder = FreshFolder("players-watch");
    ChildProcess watch = StartProgramErrorsTo(Quote(TestDirectory() + "nowplaying.exe") + " --watch --interval 20 --quiet "
                                              "--output-dir " + Quote(folder),
                                              folder + "-stderr.txt", false);
    ASSERT_TRUE(Within(10000, [&] { return ReadBytes(folder + "\\state.txt") == "stopped"; }));
    EXPECT_EQ(ReadNowPlaying("state").errors, "") << "another process with the same copy is no player's other copy";
    // Nor is one that holds the other copy but plays nothing with it.
    ChildProcess idle = StartProgramErrorsTo(Quote(TestDirectory() + "nowplaying.exe") + " --watch --quiet --output " +
                                                 Quote(folder + "\\idle.txt") + " --dll " + Quote(copy),
                                             folder + "-idle.txt", false);
    ASSERT_TRUE(Within(10000, [&] { return Exists(folder + "\\idle.txt"); }));
    EXPECT_EQ(ReadNowPlaying("state").errors, "") << "a copy held by a program that plays nothing";
    EndChild(&idle);

    ChildProcess player = Play("unicode-3.flac", "--seconds 60 --dll " + Quote(copy));  // ended below
    ASSERT_TRUE(Within(15000, [&] { return ReadNowPlaying("state --dll " + Quote(copy)).output == "playing\r\n"; }));
    const DWORD id = GetProcessId(player.process);

    // The build's copy says stopped, and the reader says whose copy plays, once, with what to type.
    const SplitRun stopped = ReadNowPlaying("--json");
    EXPECT_EQ(stopped.exitCode, 0u);
    EXPECT_EQ(stopped.output, "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}\r\n");
    EXPECT_EQ(stopped.errors, "nowplaying: nothing plays in " + TestDirectory() + "iTunesTintlamp.dll, but tintplay.exe (process " +
                                  std::to_string(id) + ") has loaded another copy, " + copy +
                                  ", which holds what it plays; type nowplaying --dll player (or --dll \"" + copy +
                                  "\")\r\n");

    // The line is out before the look for the player's copy (a scan of every process's modules) begins.
    ChildProcess merged = StartProgram(Quote(TestDirectory() + "nowplaying.exe") + " --json", true);
    DWORD mergedExit = 1;
    const std::string both = FinishChild(&merged, &mergedExit, 20000);
    EXPECT_EQ(both.find("{\"title\": \"\""), 0u) << both;
    EXPECT_NE(both.find("has loaded another copy"), std::string::npos) << both;

    // The watch, reading stopped all along, says it once when the player comes (at its next look).
    const std::string said = folder + "-stderr.txt";
    EXPECT_TRUE(Within(DWORD(kCopyLookEveryMs) + 3000,
                       [&] { return ReadBytes(said).find("has loaded another copy") != std::string::npos; }))
        << ReadBytes(said);
    // Still once after the look that follows was due: the watch stamps its folder at a pass begun a look's
    // time after the saying, and looks after that pass's files, so by the next stamp it has looked.
    const std::string json = folder + "\\nowplaying.json";
    const uint64_t lookDue = UnixTimeMs() + kCopyLookEveryMs;
    uint64_t stamp = 0;
    EXPECT_TRUE(Within(DWORD(kCopyLookEveryMs + 2 * kConfirmEveryMs) + 3000,
                       [&] { return (stamp = ConfirmedIn(ReadBytes(json))) >= lookDue; }))
        << ReadBytes(json);
    EXPECT_TRUE(Within(DWORD(kConfirmEveryMs) + 3000, [&] { return ConfirmedIn(ReadBytes(json)) > stamp; })) << ReadBytes(json);
    EndChild(&watch);
    EXPECT_EQ(ReadBytes(said).find("has loaded another copy"), ReadBytes(said).rfind("has loaded another copy"))
        << ReadBytes(said);

    // --dll player reads the player's copy, and says nothing more.
    const SplitRun found = ReadNowPlaying("--dll player --json");
    EXPECT_EQ(found.exitCode, 0u) << found.errors;
    EXPECT_EQ(found.output, "{\"title\": \"\xD7\xA9\xD7\x99\xD7\xA8 \xD7\xA9\xD7\x9C \xD7\x99\xD7\x95\xD7\x9D\", "
                           "\"artist\": \"Artist 3\", \"album\": \"\", \"state\": \"playing\"}\r\n");
    EXPECT_EQ(found.errors, "");
    // Read from the player's own copy, nothing is said either.
    EXPECT_EQ(ReadNowPlaying("title --dll " + Quote(copy)).errors, "");
    EndChild(&player);
    RemoveFolder(folder);
    RemoveFolder(plugins);
}

// --dll player skips a file of the library's name without its export (first in the system's list here),
// and reads a copy that answers, playing or not.
TEST_F(PlayersTest, DllPlayerReadsTheCopyThatAnswersNotTheFirstFound)
{
    const std::string impostor = FreshFolder("players-impostor") + "\\iTunesTintlamp.dll";
    const std::string copy = FreshFolder("players-idle") + "\\iTunesTintlamp.dll";
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + "fake_silent.dll").c_str(), WideFromUtf8(impostor).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + "iTunesTintlamp.dll").c_str(), WideFromUtf8(copy).c_str(), FALSE));
    ChildProcess holder = StartSelf("--child-hold-library " + Quote(impostor));
    ASSERT_EQ(ReadChildLine(&holder, 10000), "loaded");
    const SplitRun alone = ReadNowPlaying("state --dll player");
    EXPECT_EQ(alone.exitCode, 2u);
    EXPECT_EQ(alone.errors, "nowplaying: --dll player: reader_tests.exe has loaded " + impostor +
                                ", which has no GetNowPlayingInfo export\r\n");

    ChildProcess idle = StartSelf("--child-hold-library " + Quote(copy));
    ASSERT_EQ(ReadChildLine(&idle, 10000), "loaded");
    const SplitRun read = ReadNowPlaying("state --dll player");
    EXPECT_EQ(read.errors, "");
    EXPECT_EQ(read.output, "stopped\r\n");
    EXPECT_EQ(read.exitCode, 0u);
    EndChild(&idle);
    EndChild(&holder);
}

// The module snapshot of one process refused as the system refuses a process still loading its modules
// (ERROR_BAD_LENGTH), so many times, then taken as the system takes it.
DWORD g_LoadingProcess;
int g_RefusalsLeft;
HANDLE SnapshotOfAProcessStillLoading(DWORD processId)
{
    if (processId == g_LoadingProcess && g_RefusalsLeft > 0) {
        --g_RefusalsLeft;
        SetLastError(ERROR_BAD_LENGTH);
        return INVALID_HANDLE_VALUE;
    }
    return SnapshotModules(processId);
}

TEST_F(PlayersTest, TheFinderAsksAgainAPlayerStillLoadingItsModules)
{
    ChildProcess player = Play("unicode-1.flac", "--seconds 60");  // ended below
    ASSERT_TRUE(Within(15000, [] { return ReadNowPlaying("state").output == "playing\r\n"; }));
    const struct {
        const char* name;
        int refusals;
        bool found;
    } cases[] = {
        {"given at once", 0, true},
        {"refused twice, as a player that has only just started", 2, true},
        {"refused every time: passed over, and the finder returns", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_LoadingProcess = GetProcessId(player.process);
        g_RefusalsLeft = c.refusals;
        std::wstring found;
        for (const LoadedCopy& copy : FindLoadedCopies(SnapshotOfAProcessStillLoading))
            if (copy.processId == g_LoadingProcess)
                found = copy.path;
        EXPECT_EQ(!found.empty(), c.found) << "refusals left: " << g_RefusalsLeft;
        if (c.found && !found.empty()) {
            EXPECT_TRUE(SameFile(found, WideFromUtf8(TestDirectory() + "iTunesTintlamp.dll"))) << Utf8FromWide(found);
        }
    }
    EndChild(&player);
}

TEST_F(PlayersTest, AReaderHoldingTheDllIsNeverThePlayer)
{
    // A reader started first (the system lists it before the player) holds the copy the player will play.
    const std::string plugins = FreshFolder("players-reader-first");
    const std::string copy = plugins + "\\iTunesTintlamp.dll";
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + "iTunesTintlamp.dll").c_str(), WideFromUtf8(copy).c_str(),
                          FALSE));
    ChildProcess reader = StartProgramErrorsTo(Quote(TestDirectory() + "nowplaying.exe") + " --watch --quiet --output " +
                                                   Quote(plugins + "\\line.txt") + " --dll " + Quote(copy),
                                               plugins + "-reader.txt", false);
    ASSERT_TRUE(Within(10000, [&] { return Exists(plugins + "\\line.txt"); }));

    // Only a reader: no player, said so, for one read and for a watch.
    for (const char* how : {"", " --watch"}) {
        const SplitRun alone = ReadNowPlaying(std::string("--dll player") + how);
        EXPECT_EQ(alone.exitCode, 2u) << how << ": " << alone.output;
        EXPECT_EQ(alone.output, "") << how;
        EXPECT_NE(alone.errors.find("--dll player: no player of this session"), std::string::npos) << how << ": " << alone.errors;
    }

    // With the player on the same copy, the other-copy hint names the player, not the reader.
    ChildProcess player = Play("unicode-3.flac", "--seconds 60 --dll " + Quote(copy));  // ended below
    ASSERT_TRUE(Within(15000, [&] { return ReadNowPlaying("state --dll " + Quote(copy)).output == "playing\r\n"; }));
    const std::string said = ReadNowPlaying("state").errors;
    EXPECT_NE(said.find("but tintplay.exe (process " + std::to_string(GetProcessId(player.process)) + ")"),
              std::string::npos) << said;
    EXPECT_EQ(ReadNowPlaying("--dll player state").output, "playing\r\n");
    EndChild(&player);
    EndChild(&reader);
    RemoveFolder(plugins);
}

TEST_F(PlayersTest, AStopFromThePlayerWhoseTrackIsNotShowingLeavesTheShowingOneAlone)
{
    ASSERT_EQ(ReadNowPlaying("state").output, "stopped\r\n") << "nothing may play before";
    // A plays, then B: B's track shows. A stops by itself (--seconds) while B plays on.
    ChildProcess a = Play("unicode-1.flac", "--seconds 8");
    ASSERT_TRUE(Within(15000, [] { return ReadNowPlaying("artist").output == "Artist 1\r\n"; }));
    ChildProcess b = Play("unicode-3.flac", "--seconds 60");
    ASSERT_TRUE(Within(15000, [] { return ReadNowPlaying("artist").output == "Artist 3\r\n"; }));
    ASSERT_EQ(WaitForSingleObject(a.process, 0), WAIT_TIMEOUT) << "A must still play when B's track shows";
    ASSERT_EQ(WaitForSingleObject(a.process, 15000), WAIT_OBJECT_0) << "A never stopped";
    DWORD exitCode = 1;
    GetExitCodeProcess(a.process, &exitCode);
    EXPECT_EQ(exitCode, 0u) << "A played to its --seconds and stopped";
    EndChild(&a);
    EXPECT_EQ(ReadNowPlaying("--format \"{state}: {artist}\"").output, "playing: Artist 3\r\n") << "B's track after A's stop";
    // With B gone, a lone player's own stop still clears.
    EndChild(&b);
    ChildProcess c = Play("unicode-2.flac", "--seconds 4");
    ASSERT_TRUE(Within(15000, [] { return ReadNowPlaying("artist").output == "Artist 2\r\n"; }));
    ASSERT_EQ(WaitForSingleObject(c.process, 15000), WAIT_OBJECT_0);
    EndChild(&c);
    EXPECT_EQ(ReadNowPlaying("--json").output, "{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}\r\n")
        << "one player's own stop";
}

}  // namespace
