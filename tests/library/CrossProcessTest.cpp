// The texts as other processes see them: shared while any process holds the library, gone after.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/LibraryUnderTest.h"
#include "tests/support/Promises.h"
#include "tests/support/TestPlayer.h"
#include "harness/ChildProcess.h"
#include "library/bridge/SharedNowPlaying.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/LibraryFile_win32.h"
#include "apps/common/NowPlayingQuery.h"

namespace {

std::string ReadInChild()
{
    ChildProcess child = StartSelf("--child-read");
    DWORD exitCode;
    std::string output = FinishChild(&child, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    return output;
}

TEST(CrossProcessTest, SecondProcessReadsWhatThePlayerPublished)
{
    HMODULE module = LoadTintlamp();
    ASSERT_NE(module, nullptr);
    void* context = nullptr;
    VisualHandler handler = StartVisual(module, &context);
    ASSERT_NE(handler, nullptr);

    TrackRecord track = MakeTrack("J\xE4vla Sladdar", std::string(200, 'A'), "Glasvegas");
    TrackMessageRecord play = {&track};
    ASSERT_EQ(handler(FourCC("vply"), &play, context), 0);
    EXPECT_EQ(ReadInChild(), "J\xE4vla Sladdar\n" + std::string(200, 'A') + "\nGlasvegas\nplaying\n");

    ASSERT_EQ(handler(FourCC("vpau"), nullptr, context), 0);
    EXPECT_EQ(ReadInChild(), "J\xE4vla Sladdar\n" + std::string(200, 'A') + "\nGlasvegas\npaused\n");

    ASSERT_EQ(handler(FourCC("vstp"), nullptr, context), 0);
    EXPECT_EQ(ReadInChild(), "\n\n\nstopped\n");

    handler(FourCC("clr "), nullptr, context);
    FreeLibrary(module);
}

TEST(CrossProcessTest, TextsLastWhileAnyProcessHoldsTheLibraryThenStartEmpty)
{
    ASSERT_EQ(GetModuleHandleW(kLibraryFileName), nullptr) << "this test needs the library unloaded here";

    ChildProcess player = StartSelf("--child-publish-hold \"Hold On\" \"Wilson Phillips\" \"Wilson Phillips\"");
    ASSERT_NE(player.process, nullptr);
    ASSERT_EQ(ReadChildLine(&player), "ready");
    EXPECT_EQ(ReadInChild(), "Hold On\nWilson Phillips\nWilson Phillips\nplaying\n");

    DWORD exitCode;
    FinishChild(&player, &exitCode);  // the player ends without a stop
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadInChild(), "\n\n\nstopped\n") << "a process started after every other one has exited starts empty";
}

// A reader that keeps the library loaded after the player has gone without a stop: the texts stay, as
// long as the library is loaded anywhere, but the state says nothing plays.
TEST(CrossProcessTest, ReaderSeesStoppedOnceThePlayerHasGone)
{
    HMODULE module = LoadTintlamp();
    ASSERT_NE(module, nullptr);
    auto query = FindNowPlayingQuery(module);
    const struct {
        const char* name;
        bool kill;  // killed, or exits without a stop
    } cases[] = {{"exits without a stop", false}, {"is killed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("the player ") + c.name);
        ChildProcess player = StartSelf("--child-publish-hold \"Gone Title\" \"Gone Artist\" \"Gone Album\"");
        ASSERT_NE(player.process, nullptr);
        ASSERT_EQ(ReadChildLine(&player), "ready");
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
        if (c.kill)
            TerminateProcess(player.process, 9);
        DWORD exitCode;
        FinishChild(&player, &exitCode);
        EXPECT_EQ(AnswerWithin(query, "state", "stopped", kPromiseSlack * kStoppedWithinMs), "stopped");
        EXPECT_EQ(QueryNowPlaying(query, "title"), "Gone Title");
        EXPECT_EQ(QueryNowPlaying(query, "album"), "Gone Album");
    }
    FreeLibrary(module);
}

// A child's output ends when the child has ended, even while a process it started still holds the pipe
// (Wine's desktop, started by the first program that makes a window, does): the test bench never waits on it.
TEST(CrossProcessTest, AChildsOutputEndsWithItNotWithAProcessItLeftHoldingThePipe)
{
    ChildProcess child = StartSelf("--child-leave-holder");
    ASSERT_NE(child.process, nullptr);
    DWORD exitCode;
    const std::string output = FinishChild(&child, &exitCode, 20000);
    ASSERT_EQ(output.rfind("left ", 0), 0u) << output;
    HANDLE holder = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(strtoul(output.c_str() + 5, nullptr, 10)));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(WaitForSingleObject(holder, 0), WAIT_TIMEOUT) << "the output was read to the holder's end, not the child's";
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, 5000);
    CloseHandle(holder);
}

}  // namespace
