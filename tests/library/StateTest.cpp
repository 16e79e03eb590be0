// The state: it follows the player's messages in every process, and its owner is a process, not an id.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/PlayerFixture.h"
#include "tests/support/Promises.h"
#include "harness/ChildProcess.h"
#include "apps/common/NowPlayingQuery.h"
#include "library/bridge/SharedNowPlaying.h"

namespace {

class StateTest : public PlayerTest {};

// The owner the section names now (the counter even: the slots' copy is whole).
StateOwner OwnerIn(const SharedSection* shared)
{
    return {shared->slotsState.OwnerProcess.load(),
            uint64_t(shared->slotsState.OwnerCreatedHigh.load()) << 32 | shared->slotsState.OwnerCreatedLow.load()};
}

// The state's owner is its process id and creation time: a process that only has the same id is not it.
TEST_F(StateTest, AnotherProcessWithTheOwnersIdIsNotTheOwner)
{
    auto* shared = reinterpret_cast<SharedSection*>(SharedSectionOf(module));
    ASSERT_NE(shared, nullptr);
    ChildProcess player = StartSelf("--child-publish-hold Title Artist Album");
    ASSERT_NE(player.process, nullptr);
    ASSERT_EQ(ReadChildLine(&player), "ready");
    for (const char* owner : {"another process", "this process"}) {
        SCOPED_TRACE(std::string("the owner is ") + owner);
        if (owner[0] == 't') {
            ASSERT_EQ(SendTrack(FourCC("vply"), nullptr), 0);
        }
        const StateOwner real = OwnerIn(shared);
        EXPECT_EQ(real.processId, owner[0] == 't' ? GetCurrentProcessId() : GetProcessId(player.process));
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
        EXPECT_EQ(QueryNowPlaying(query, "player"), std::to_string(real.processId));
        // The same id, worn by a process started at another moment: written as a writer would.
        const StateOwner sameId = {real.processId, real.created + 1};
        ASSERT_TRUE(WriteNowPlaying(shared, {TextChange::Keep, nullptr, true, kStatePlaying, sameId}));
        EXPECT_EQ(QueryNowPlaying(query, "state"), "stopped");
        EXPECT_EQ(QueryNowPlaying(query, "player"), "") << "not the process that set it";
        ASSERT_TRUE(WriteNowPlaying(shared, {TextChange::Keep, nullptr, true, kStatePlaying, real}));
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
        EXPECT_EQ(QueryNowPlaying(query, "title"), owner[0] == 't' ? "" : "Title") << "the texts kept";
    }
    DWORD exitCode;
    FinishChild(&player, &exitCode);
}

// The player killed and its id handed to a process that no reader may open: the state says stopped, for
// it asks the system about the owner's own object, not about whatever process wears the id.
TEST_F(StateTest, OwnersIdWornByAProcessNobodyMayOpenReadsStopped)
{
    // Started outside the test bench's job, which would keep its id from being handed out again.
    const std::wstring program = ProgramPath();
    const std::string readyName = "tintlamp-player-ready-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION player = {};
    std::wstring line = L"\"" + program + L"\" --child-publish-signal " + WideFromUtf8(readyName);
    ASSERT_TRUE(CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &player));
    CloseHandle(player.hThread);
    const DWORD played = WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
    const DWORD playerId = player.dwProcessId;
    EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
    TerminateProcess(player.hProcess, 9);
    WaitForSingleObject(player.hProcess, INFINITE);
    CloseHandle(player.hProcess);
    ASSERT_EQ(played, WAIT_OBJECT_0) << "the player never played";

    // Processes with an empty access list, made suspended (they never run), until one gets the player's id.
    SECURITY_DESCRIPTOR descriptor;
    ACL empty;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES nobody = {sizeof nobody, &descriptor, FALSE};
    PROCESS_INFORMATION wearer = {};
    int made = 0;
    for (; made < 4000 && !wearer.hProcess; ++made) {
        PROCESS_INFORMATION child = {};
        std::wstring line = L"\"" + program + L"\" --child-never-runs";
        ASSERT_TRUE(CreateProcessW(program.c_str(), &line[0], &nobody, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                   &startup, &child))
            << SystemMessage(GetLastError());
        CloseHandle(child.hThread);
        if (child.dwProcessId == playerId) {
            wearer = child;
        } else {
            TerminateProcess(child.hProcess, 0);
            WaitForSingleObject(child.hProcess, INFINITE);
            CloseHandle(child.hProcess);
        }
    }
    ASSERT_NE(wearer.hProcess, nullptr) << "the id " << playerId << " did not come back in " << made << " processes";
    HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, playerId);
    const DWORD openError = opened ? 0 : GetLastError();
    if (opened)
        CloseHandle(opened);
    const std::string state = AnswerWithin(query, "state", "stopped", kPromiseSlack * kStoppedWithinMs);
    const std::string playerAnswer = QueryNowPlaying(query, "player");
    TerminateProcess(wearer.hProcess, 0);
    WaitForSingleObject(wearer.hProcess, INFINITE);
    CloseHandle(wearer.hProcess);
    printf("the player's id came back after %d processes; opening it: %s\n", made,
           opened ? "allowed" : SystemMessage(openError).c_str());
    EXPECT_EQ(openError, DWORD(ERROR_ACCESS_DENIED)) << "the process wearing the id may not be opened";
    EXPECT_EQ(state, "stopped");
    EXPECT_EQ(playerAnswer, "") << "the player has ended";
    EXPECT_EQ(QueryNowPlaying(query, "title"), "Title") << "the texts stay";
}

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(now.QuadPart) / double(frequency.QuadPart);
}

// A reader thread asking for the state in a loop: when it last heard "playing".
struct StateReader {
    GetNowPlayingInfoProc query;
    std::atomic<bool>* stop;
    double lastPlayingMs;
};

DWORD WINAPI ReadStateUntilStopped(void* argument)
{
    auto* reader = static_cast<StateReader*>(argument);
    while (!reader->stop->load())
        if (QueryNowPlaying(reader->query, "state") == "playing")
            reader->lastPlayingMs = NowMs();
    return 0;
}

// The state's owner ends (killed): "stopped" within the promise, whatever other programs do meanwhile,
// and a live owner plays on whatever they did before. Busy readers, a kept or a made object named after
// the owner: none of them may decide that answer, which depends on the owner's process alone.
TEST_F(StateTest, AKilledPlayerReadsStoppedWhateverOtherProgramsDo)
{
    enum Meddling { kNone, kNameKeptOpen, kMutexOfTheName, kNameMadeBeforePlay };
    const struct {
        const char* name;
        int readers;  // threads asking for the state in a loop
        Meddling meddling;
    } cases[] = {
        {"16 reader threads asking for the state", 16, kNone},
        {"a program keeps an object named after the owner open", 2, kNameKeptOpen},
        {"a program makes a mutex of that name once it has ended", 2, kMutexOfTheName},
        {"a program made that name before the owner's first play", 2, kNameMadeBeforePlay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess player = StartSelf("--child-play-on-line");
        ASSERT_NE(player.process, nullptr);
        ASSERT_EQ(ReadChildLine(&player), "ready");
        FILETIME created, ended, kernel, user;
        ASSERT_TRUE(GetProcessTimes(player.process, &created, &ended, &kernel, &user));
        wchar_t name[96];
        _snwprintf(name, 96, L"Local\\iTunesTintlamp-state-owner-%lu-%016llx", GetProcessId(player.process),
                   uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime);
        HANDLE named = c.meddling == kNameMadeBeforePlay ? CreateEventW(nullptr, TRUE, FALSE, name) : nullptr;
        WriteFile(player.stdinWrite, "play\n", 5, nullptr, nullptr);
        ASSERT_EQ(ReadChildLine(&player), "playing");
        if (c.meddling == kNameKeptOpen)
            named = OpenEventW(SYNCHRONIZE, FALSE, name);
        if (c.meddling == kNameMadeBeforePlay) {
            CloseHandle(named);
            named = nullptr;
            Sleep(50);
            EXPECT_EQ(QueryNowPlaying(query, "state"), "playing") << "the owner runs";
        }

        std::atomic<bool> stop = false;
        std::vector<StateReader> readers(size_t(c.readers), StateReader{query, &stop, 0});
        std::vector<HANDLE> threads;
        for (StateReader& reader : readers)
            threads.push_back(CreateThread(nullptr, 0, ReadStateUntilStopped, &reader, 0, nullptr));
        Sleep(30);
        TerminateProcess(player.process, 9);
        WaitForSingleObject(player.process, INFINITE);
        const double endedMs = NowMs();
        if (c.meddling == kMutexOfTheName)
            named = CreateMutexW(nullptr, FALSE, name);
        Sleep(1000);
        stop = true;
        WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        double lastMs = 0;
        for (const StateReader& reader : readers)
            lastMs = std::max(lastMs, reader.lastPlayingMs - endedMs);
        const std::string after = QueryNowPlaying(query, "state");
        if (named)
            CloseHandle(named);
        DWORD exitCode;
        FinishChild(&player, &exitCode);
        printf("%s: last \"playing\" %.1f ms after the owner ended (a 1 s watch); then \"%s\"\n", c.name, lastMs,
               after.c_str());
        EXPECT_EQ(after, "stopped");
        EXPECT_LT(lastMs, kPromiseSlack * kStoppedWithinMs);
    }
}

// Two players: this one paused, resumed or stopped while another running player's track shows leaves that
// track and its state alone; once that player has gone, they are this one's again.
TEST_F(StateTest, AnotherRunningPlayersTrackIsLeftAloneByAPauseResumeOrStop)
{
    ChildProcess other = StartSelf("--child-publish-hold Theirs Them Theirs");
    ASSERT_NE(other.process, nullptr);
    ASSERT_EQ(ReadChildLine(&other), "ready");
    for (uint32_t code : {FourCC("vpau"), FourCC("vunp"), FourCC("vstp")}) {
        SCOPED_TRACE(Hex(code));
        ASSERT_EQ(Send(code), 0);
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");
        EXPECT_EQ(QueryNowPlaying(query, "title"), "Theirs");
        EXPECT_EQ(QueryNowPlaying(query, "player"), std::to_string(GetProcessId(other.process)));
    }
    DWORD exitCode;
    FinishChild(&other, &exitCode);
    ASSERT_EQ(Send(FourCC("vpau")), 0);
    EXPECT_EQ(QueryNowPlaying(query, "state"), "paused") << "the other player has gone";
    EXPECT_EQ(QueryNowPlaying(query, "player"), std::to_string(GetCurrentProcessId()));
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
