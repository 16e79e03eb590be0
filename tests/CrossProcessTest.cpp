// The texts as other processes see them: shared while any process holds the library, gone after.
#include <gtest/gtest.h>

#include "TestPlayer.h"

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
    EXPECT_EQ(ReadInChild(), "J\xE4vla Sladdar\n" + std::string(200, 'A') + "\nGlasvegas\n");

    ASSERT_EQ(handler(FourCC("vstp"), nullptr, context), 0);
    EXPECT_EQ(ReadInChild(), "\n\n\n");

    handler(FourCC("clr "), nullptr, context);
    FreeLibrary(module);
}

TEST(CrossProcessTest, TextsLastWhileAnyProcessHoldsTheLibraryThenStartEmpty)
{
    ASSERT_EQ(GetModuleHandleW(kLibraryFileName), nullptr) << "this test needs the library unloaded here";

    ChildProcess player = StartSelf("--child-publish-hold \"Hold On\" \"Wilson Phillips\" \"Wilson Phillips\"");
    ASSERT_NE(player.process, nullptr);
    ASSERT_EQ(ReadChildLine(&player), "ready");
    EXPECT_EQ(ReadInChild(), "Hold On\nWilson Phillips\nWilson Phillips\n");

    DWORD exitCode;
    FinishChild(&player, &exitCode);  // the player ends without a stop
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadInChild(), "\n\n\n") << "a process started after every other one has exited starts empty";
}

}  // namespace
