// The state: it follows the player's messages in every process, and its owner is a process, not an id.
#include <atomic>
#include <cstdio>
#include <string>

#include "tests/support/PlayerFixture.h"

namespace {

class StateTest : public PlayerTest {};

// The state's owner is its process id and creation time: a process that only has the same id is not it.
TEST_F(StateTest, AnotherProcessWithTheOwnersIdIsNotTheOwner)
{
    uint8_t* section = SharedSectionOf(module);
    ASSERT_NE(section, nullptr);
    auto word = [&](size_t offset) -> std::atomic<uint32_t>& {
        return *reinterpret_cast<std::atomic<uint32_t>*>(section + offset);
    };
    auto& ownerProcess = word(offsetof(SharedSection, StateOwnerProcess));
    auto& createdLow = word(offsetof(SharedSection, StateOwnerCreatedLow));

    ChildProcess player = StartSelf("--child-publish-hold Title Artist Album");
    ASSERT_NE(player.process, nullptr);
    ASSERT_EQ(ReadChildLine(&player), "ready");
    for (const char* owner : {"another process", "this process"}) {
        SCOPED_TRACE(std::string("the owner is ") + owner);
        if (owner[0] == 't') {
            ASSERT_EQ(SendTrack(FourCC("vply"), nullptr), 0);
        }
        EXPECT_EQ(ownerProcess.load(), owner[0] == 't' ? GetCurrentProcessId() : GetProcessId(player.process));
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
        const uint32_t created = createdLow.load();
        createdLow.store(created + 1);  // the same id, worn by a process started at another moment
        EXPECT_EQ(QueryNowPlaying(query, "state"), "stopped");
        createdLow.store(created);
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
    }
    DWORD exitCode;
    FinishChild(&player, &exitCode);
}

std::string StateInAnotherProcess()
{
    ChildProcess child = StartSelf("--child-read");
    DWORD exitCode;
    std::string output = FinishChild(&child, &exitCode);
    size_t last = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
    return output.substr(last == std::string::npos ? 0 : last + 1, output.size() - last - 2);
}

TEST_F(StateTest, FollowsThePlayersMessagesHereAndInAnotherProcess)
{
    TrackRecord first = MakeTrack("First", "Artist", "Album"), second = MakeTrack("Second", "Artist", "Album");
    RenderData frame = MakeFrame(255, 0);
    RenderRecord render = {&frame};
    TrackMessageRecord none = {nullptr}, playFirst = {&first}, changeToSecond = {&second};
    const struct {
        const char* name;
        uint32_t code;
        void* record;
        const char* state;
        const char* title;
    } steps[] = {
        {"stop", FourCC("vstp"), nullptr, "stopped", ""},
        {"play", FourCC("vply"), &playFirst, "playing", "First"},
        {"pause", FourCC("vpau"), nullptr, "paused", "First"},
        {"track change while paused", FourCC("ctrk"), &changeToSecond, "paused", "Second"},
        {"render while paused", FourCC("vrnd"), &render, "paused", "Second"},
        {"unpause", FourCC("vunp"), nullptr, "playing", "Second"},
        {"change to no track", FourCC("ctrk"), &none, "playing", ""},
        {"hide", FourCC("hide"), nullptr, "playing", ""},
        {"stop", FourCC("vstp"), nullptr, "stopped", ""},
        {"play without a track", FourCC("vply"), &none, "playing", ""},
        {"pause", FourCC("vpau"), nullptr, "paused", ""},
        {"stop while paused", FourCC("vstp"), nullptr, "stopped", ""},
        {"unpause after a stop", FourCC("vunp"), nullptr, "playing", ""},
        {"stop", FourCC("vstp"), nullptr, "stopped", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " (" + Hex(step.code) + ")");
        ASSERT_EQ(Send(step.code, step.record), 0);
        EXPECT_EQ(QueryNowPlaying(query, "state"), step.state);
        EXPECT_EQ(QueryNowPlaying(query, "title"), step.title);
        EXPECT_EQ(StateInAnotherProcess(), step.state);
    }
}

}  // namespace
