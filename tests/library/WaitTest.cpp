// "wait:N": a reader blocked until the next write is woken by the write itself, from any process, or by
// the end of the state's owner, or by an APC; and nothing another program does with the wake-up objects
// changes what it answers or holds it past its bound.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/PlayerFixture.h"
#include "tests/support/Promises.h"
#include "harness/ChildProcess.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/WinText.h"
#include "library/bridge/SharedNowPlaying.h"

namespace {

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(now.QuadPart) / double(frequency.QuadPart);
}

// One wait, on a thread of its own: its answer and when it came; when an APC queued to it ran.
struct Waiter {
    GetNowPlayingInfoProc query;
    std::string key, answer;
    double startMs, endMs;
    double apcMs;
};

void CALLBACK NoteApc(ULONG_PTR argument)
{
    reinterpret_cast<Waiter*>(argument)->apcMs = NowMs();
}

DWORD WINAPI Wait(void* argument)
{
    auto* waiter = static_cast<Waiter*>(argument);
    waiter->startMs = NowMs();
    waiter->answer = QueryNowPlaying(waiter->query, waiter->key.c_str());
    waiter->endMs = NowMs();
    return 0;
}

HANDLE StartWaiting(Waiter* waiter, GetNowPlayingInfoProc query, const std::string& changes)
{
    *waiter = {query, "wait:" + changes, "", 0, 0, 0};
    return CreateThread(nullptr, 0, Wait, waiter, 0, nullptr);
}

class WaitTest : public SectionTest {
protected:
    std::atomic<uint64_t>* Listeners()
    {
        return reinterpret_cast<std::atomic<uint64_t>*>(section + offsetof(SharedSection, Listeners));
    }

    // The wake-up event a waiter put in the listener table, opened as any program may; null if none came.
    HANDLE WaitersEvent(DWORD access)
    {
        for (int look = 0; look < 2000; ++look) {
            for (size_t i = 0; i < kListeners; ++i) {
                const uint32_t id = uint32_t(Listeners()[i].load() >> 32);
                char name[64];
                snprintf(name, sizeof name, "Local\\iTunesTintlamp-wake-%08lx", static_cast<unsigned long>(id));
                if (HANDLE event = id ? OpenEventA(access, FALSE, name) : nullptr)
                    return event;
            }
            Sleep(0);
        }
        return nullptr;
    }

    // Every entry of the listener table fresh and another's, as sixteen waiters would leave it.
    void FillListenerTable()
    {
        for (size_t i = 0; i < kListeners; ++i)
            Listeners()[i] = uint64_t(0xBAD00000u + i) << 32 | GetTickCount();
    }

    // Whether a waiter has an entry in the listener table, looked for a while.
    bool SomeoneListens()
    {
        for (int look = 0; look < 2000; ++look) {
            for (size_t i = 0; i < kListeners; ++i)
                if (Listeners()[i].load() >> 32)
                    return true;
            Sleep(1);
        }
        return false;
    }

    void Publish(int i)
    {
        TrackRecord track = MakeTrack("Title " + std::to_string(i), "Artist", "Album");
        ASSERT_EQ(SendTrack(FourCC("ctrk"), &track), 0);
    }
};

// A write from another process ends the wait at once with the new number, round after round; a wait that
// only ran out its bound would end most of a second after the write.
TEST_F(WaitTest, AWriteInAnotherProcessEndsTheWaitAtOnce)
{
    ChildProcess writer = StartSelf("--child-writer 0");
    ASSERT_NE(writer.process, nullptr);
    ASSERT_EQ(ReadChildLine(&writer), "ready");
    std::vector<double> latencies;
    int woken = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string before = QueryNowPlaying(query, "changes");
        Waiter waiter;
        HANDLE thread = StartWaiting(&waiter, query, before);
        Sleep(20);
        const double writtenMs = NowMs();
        const std::string burst = "until " + std::to_string(writtenMs + 30) + "\n";  // a burst of 30 ms
        WriteFile(writer.stdinWrite, burst.data(), DWORD(burst.size()), nullptr, nullptr);
        ASSERT_EQ(ReadChildLine(&writer), "done");
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_NE(waiter.answer, before);
        EXPECT_LE(strtoul(waiter.answer.c_str(), nullptr, 10), strtoul(QueryNowPlaying(query, "changes").c_str(), nullptr, 10))
            << "a number the burst wrote";
        latencies.push_back(waiter.endMs - writtenMs);
        woken += waiter.endMs - waiter.startMs < 0.6 * kChangeWaitMs;
    }
    DWORD exitCode;
    FinishChild(&writer, &exitCode);
    std::sort(latencies.begin(), latencies.end());
    printf("wait:N ended %.2f ms after another process's write (median of 10; slowest %.2f ms); %d of 10 woken "
           "before %.0f ms\n",
           latencies[5], latencies[9], woken, 0.6 * kChangeWaitMs);
    EXPECT_GE(woken, 8) << "the write wakes the waiter; its bound is only the last resort";
}

// What another program can do to the wake-up objects: answers stay right, and every wait ends within its
// bound, with the new number when a write came.
TEST_F(WaitTest, MeddlingWithTheWakeUpsNeverChangesAnAnswer)
{
    Publish(0);
    const struct {
        const char* name;
        bool write;       // a write comes during the wait
        bool setAlways;   // the waiter's event is set over and over by another program
        bool stealWakes;  // it is reset as soon as it is set
        bool fillTable;   // every entry of the table taken by fresh entries of events nobody made
        uint32_t boundMs;
    } cases[] = {
        {"its event set over and over, no write", false, true, false, false, kChangeWaitMs},
        {"its event set over and over, then a write", true, true, false, false, kChangeWaitMs},
        {"its wake-up stolen", true, false, true, false, kChangeWaitMs},
        // Past sixteen waiters: nothing wakes it, so it looks at the short bound.
        {"the table full, no write", false, false, false, true, kUnwokenWaitMs},
        {"the table full, then a write", true, false, false, true, kUnwokenWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fillTable)
            FillListenerTable();
        const std::string before = QueryNowPlaying(query, "changes");
        Waiter waiter;
        HANDLE thread = StartWaiting(&waiter, query, before);
        HANDLE event = c.fillTable ? nullptr : WaitersEvent(c.stealWakes ? EVENT_MODIFY_STATE | SYNCHRONIZE : EVENT_MODIFY_STATE);
        if (!c.fillTable) {
            ASSERT_NE(event, nullptr) << "the waiter's event is in the table";
        }
        const double start = NowMs();
        bool written = false;
        while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
            if (c.setAlways)
                SetEvent(event);
            if (c.stealWakes)
                WaitForSingleObject(event, 0);  // an auto-reset event: the wait takes the wake-up
            if (c.write && !written && NowMs() - start > 10) {
                Publish(1);
                written = true;
            }
        }
        CloseHandle(thread);
        if (event)
            CloseHandle(event);
        const double tookMs = waiter.endMs - waiter.startMs;
        printf("%s: answered \"%s\" (before \"%s\") after %.1f ms\n", c.name, waiter.answer.c_str(), before.c_str(), tookMs);
        EXPECT_EQ(waiter.answer, QueryNowPlaying(query, "changes"));
        EXPECT_EQ(waiter.answer != before, c.write);
        EXPECT_LT(tookMs, kPromiseSlack * c.boundMs);
        if (!c.write) {
            EXPECT_GT(tookMs, 0.5 * c.boundMs) << "woken by a wake-up nobody wrote for, and answered at once";
        }
        for (size_t i = 0; i < kListeners; ++i)
            Listeners()[i] = 0;
    }
}

// A player that dies writes nothing: its end wakes the waiter, long before the bound, and "state" then
// reads stopped; so does an end that came after this process last saw the owner run but before the wait
// began. The next wait, on an owner that has ended, is not woken by it again (a caller looping on
// "wait:N" would spin): it runs to its bound when nothing happens, and a write still ends it.
TEST_F(WaitTest, TheOwnersEndEndsTheWaitOnce)
{
    const struct {
        const char* name;
        bool killedBeforeTheWait;
        bool gone;  // nobody holds its process object any more: it cannot be opened
    } kills[] = {
        {"killed after the reader's look, before its wait, and gone", true, true},
        {"killed while the reader waits", false, false},
        {"killed after the reader's look, before its wait", true, false},
    };
    Waiter waiter;
    PROCESS_INFORMATION player = {};
    for (const auto& k : kills) {
        SCOPED_TRACE(k.name);
        const std::string readyName = "tintlamp-wait-owner-" + std::to_string(GetCurrentProcessId());
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
        // Started by hand, so that its handle here is the only one: the test bench's keep theirs.
        if (player.hProcess)
            CloseHandle(player.hProcess);
        std::wstring line = L"\"" + ProgramPath() + L"\" --child-publish-signal " + WideFromUtf8(readyName);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &player));
        CloseHandle(player.hThread);
        const DWORD played = WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
        if (played != WAIT_OBJECT_0)
            TerminateProcess(player.hProcess, 9);
        ASSERT_EQ(played, WAIT_OBJECT_0) << "the player never played";
        ASSERT_EQ(QueryNowPlaying(query, "state"), "playing");
        const std::string before = QueryNowPlaying(query, "changes");
        double killedMs = NowMs();
        if (k.killedBeforeTheWait) {
            TerminateProcess(player.hProcess, 9);
            WaitForSingleObject(player.hProcess, INFINITE);
        }
        if (k.gone) {
            CloseHandle(player.hProcess);
            player.hProcess = nullptr;
        }
        HANDLE thread = StartWaiting(&waiter, query, before);
        if (!k.killedBeforeTheWait) {
            ASSERT_TRUE(SomeoneListens());
            Sleep(50);  // in its wait, past the look at the owner
            killedMs = NowMs();
            TerminateProcess(player.hProcess, 9);
        }
        const bool returned = WaitForSingleObject(thread, kPromiseSlack * kChangeWaitMs) == WAIT_OBJECT_0;
        const std::string state = QueryNowPlaying(query, "state");
        ASSERT_TRUE(returned) << "the wait never ended";
        CloseHandle(thread);
        printf("%s: the wait ended %.1f ms after the kill (its bound: %u ms); state then \"%s\"\n", k.name,
               waiter.endMs - killedMs, unsigned(kChangeWaitMs), state.c_str());
        EXPECT_EQ(waiter.answer, before) << "nothing was written";
        EXPECT_LT(waiter.endMs - killedMs, 0.5 * kChangeWaitMs) << "woken by the owner's end, not by the bound";
        EXPECT_EQ(state, "stopped") << "read right after the wake";
    }

    // The last player's process object is still held here, as a parent holds it: ended, it is signalled.
    const struct {
        const char* name;
        bool write;
    } cases[] = {
        {"the owner ended, nothing happens", false},
        {"the owner ended, then a write", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string changes = QueryNowPlaying(query, "changes");
        HANDLE next = StartWaiting(&waiter, query, changes);
        double writtenMs = 0;
        if (c.write) {
            ASSERT_TRUE(SomeoneListens());
            Sleep(100);
            writtenMs = NowMs();
            Publish(2);
        }
        ASSERT_EQ(WaitForSingleObject(next, kPromiseSlack * kChangeWaitMs), WAIT_OBJECT_0);
        CloseHandle(next);
        const double tookMs = waiter.endMs - waiter.startMs;
        printf("%s: answered after %.1f ms\n", c.name, tookMs);
        EXPECT_EQ(waiter.answer != changes, c.write);
        if (c.write) {
            EXPECT_GE(waiter.endMs, writtenMs) << "no return before the write";
            EXPECT_LT(waiter.endMs - writtenMs, 0.5 * kChangeWaitMs) << "the write wakes it";
        } else {
            EXPECT_GT(tookMs, 0.9 * kChangeWaitMs) << "woken again by an owner that had already ended";
        }
    }
    CloseHandle(player.hProcess);
}

// An APC queued to the waiting thread runs, and the wait ends at once with the counter as it stands:
// whether it waits on its wake-up or, past sixteen waiters, on its short bound alone.
TEST_F(WaitTest, AnApcEndsTheWaitAtOnce)
{
    Publish(0);
    const struct {
        const char* name;
        bool fillTable;
        uint32_t boundMs;
    } cases[] = {
        {"woken by writes", false, kChangeWaitMs},
        {"the table full", true, kUnwokenWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fillTable)
            FillListenerTable();
        const std::string before = QueryNowPlaying(query, "changes");
        Waiter waiter;
        HANDLE thread = StartWaiting(&waiter, query, before);
        if (!c.fillTable) {
            ASSERT_TRUE(SomeoneListens());
        }
        Sleep(c.boundMs / 5);
        const double queuedMs = NowMs();
        ASSERT_NE(QueueUserAPC(NoteApc, thread, ULONG_PTR(&waiter)), 0u);
        ASSERT_EQ(WaitForSingleObject(thread, kPromiseSlack * c.boundMs), WAIT_OBJECT_0);
        CloseHandle(thread);
        printf("%s: the APC ran %.2f ms after it was queued, the wait ended %.2f ms after (its bound: %u ms)\n",
               c.name, waiter.apcMs - queuedMs, waiter.endMs - queuedMs, unsigned(c.boundMs));
        EXPECT_GT(waiter.apcMs, 0) << "the APC never ran";
        EXPECT_LT(waiter.apcMs - queuedMs, 0.5 * c.boundMs) << "it ran only once the wait had run out";
        EXPECT_LT(waiter.endMs - queuedMs, 0.5 * c.boundMs) << "the wait went on after the APC";
        EXPECT_EQ(waiter.answer, before);
        for (size_t i = 0; i < kListeners; ++i)
            Listeners()[i] = 0;
    }
}

}  // namespace
