// One process publishing as fast as it can while two others read: no answer may be torn.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlayerFixture.h"

namespace {

const std::string kTexts[] = {std::string(200, 'A'), std::string(10, 'B'), ""};

bool IsPublishedText(const char* answer)
{
    for (const std::string& text : kTexts)
        if (text == answer)
            return true;
    return false;
}

std::atomic<bool> s_Stop;

DWORD WINAPI WatchForEnd(void*)
{
    WaitForInputToClose();
    s_Stop = true;
    return 0;
}

}  // namespace

// Publishes tracks whose three texts cycle through kTexts, out of step, until stdin closes.
int RunStressPublisher(HMODULE module)
{
    void* context = nullptr;
    VisualHandler handler = StartVisual(module, &context);
    if (!handler)
        return 20;
    TrackRecord tracks[3];
    for (int i = 0; i < 3; ++i)
        tracks[i] = MakeTrack(kTexts[i], kTexts[(i + 1) % 3], kTexts[(i + 2) % 3]);

    HANDLE watcher = CreateThread(nullptr, 0, WatchForEnd, nullptr, 0, nullptr);
    printf("ready\n");
    fflush(stdout);
    unsigned long long writes = 0;
    while (!s_Stop) {
        TrackMessageRecord change = {&tracks[writes % 3]};
        handler(FourCC("ctrk"), &change, context);
        ++writes;
    }
    WaitForSingleObject(watcher, INFINITE);
    printf("writes %llu\n", writes);
    fflush(stdout);
    return 0;
}

// Reads the three keys in a loop for at least the given seconds and reads, at most 20 seconds.
int RunStressReader(HMODULE module, int seconds, unsigned long long minReads)
{
    auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
    const char* keys[] = {"title", "artist", "album"};
    unsigned long long reads = 0, torn = 0, empty = 0;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if ((elapsed >= DWORD(seconds) * 1000 && reads >= minReads) || elapsed >= 20000)
            break;
        for (int batch = 0; batch < 1000; ++batch) {
            char buffer[300];
            strcpy(buffer, keys[reads % 3]);
            query(0, 0, buffer, 0, 0, 0);
            ++reads;
            if (!IsPublishedText(buffer)) {
                if (torn++ < 3)
                    fprintf(stderr, "torn answer: %s\n", buffer);
            }
            empty += buffer[0] == 0;
        }
    }
    printf("reads %llu torn %llu empty %llu\n", reads, torn, empty);
    return 0;
}

namespace {

struct ReaderReport {
    unsigned long long reads, torn, empty;
};

TEST(StressTest, ReadersNeverSeeATornText)
{
    ChildProcess publisher = StartSelf("--child-stress-publish");
    ASSERT_NE(publisher.process, nullptr);
    ASSERT_EQ(ReadChildLine(&publisher), "ready");
    ChildProcess readers[2] = {StartSelf("--child-stress-read 2 500000"), StartSelf("--child-stress-read 2 500000")};
    ReaderReport total = {};
    for (ChildProcess& reader : readers) {
        DWORD exitCode;
        std::string output = FinishChild(&reader, &exitCode);
        ASSERT_EQ(exitCode, 0u);
        ReaderReport report = {};
        ASSERT_EQ(sscanf(output.c_str(), "reads %llu torn %llu empty %llu", &report.reads, &report.torn,
                         &report.empty),
                  3)
            << output;
        total.reads += report.reads;
        total.torn += report.torn;
        total.empty += report.empty;
    }
    DWORD exitCode;
    std::string written = FinishChild(&publisher, &exitCode);
    printf("%s", written.c_str());
    printf("reads %llu, torn %llu, empty %llu\n", total.reads, total.torn, total.empty);
    EXPECT_EQ(total.torn, 0u);
    EXPECT_GE(total.reads, 1000000u);
    unsigned long long writes = 0;
    EXPECT_EQ(sscanf(written.c_str(), "writes %llu", &writes), 1);
    EXPECT_GT(writes, 1000u) << "the publisher kept writing through the reads";
}

}  // namespace

namespace {

struct WriterJob {
    VisualHandler handler;
    const TrackRecord* track;
    std::atomic<bool>* stop;
};

DWORD WINAPI PublishUntilStopped(void* argument)
{
    auto* job = static_cast<WriterJob*>(argument);
    TrackMessageRecord change = {job->track};
    while (!*job->stop)
        job->handler(FourCC("ctrk"), &change, nullptr);
    return 0;
}

class WriterThreadsTest : public PlayerTest {};

TEST_F(WriterThreadsTest, TwoPlayerThreadsNeverInterleaveTheirBytes)
{
    TrackRecord tracks[2] = {MakeTrack(kTexts[0], kTexts[1], kTexts[2]), MakeTrack(kTexts[1], kTexts[2], kTexts[0])};
    std::atomic<bool> stop = false;
    WriterJob jobs[2] = {{handler, &tracks[0], &stop}, {handler, &tracks[1], &stop}};
    HANDLE writers[2];
    for (int i = 0; i < 2; ++i)
        writers[i] = CreateThread(nullptr, 0, PublishUntilStopped, &jobs[i], 0, nullptr);
    unsigned long long reads = 0, torn = 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 1500) {
        for (const char* key : {"title", "artist", "album"}) {
            std::string answer = QueryNowPlaying(query, key);
            ++reads;
            torn += !IsPublishedText(answer.c_str());
        }
    }
    stop = true;
    WaitForMultipleObjects(2, writers, TRUE, INFINITE);
    for (HANDLE writer : writers)
        CloseHandle(writer);
    printf("reads %llu, torn %llu\n", reads, torn);
    EXPECT_EQ(torn, 0u);
    for (const char* key : {"title", "artist", "album"})
        EXPECT_TRUE(IsPublishedText(QueryNowPlaying(query, key).c_str())) << key;
}

DWORD WINAPI PublishOnce(void* argument)
{
    auto* job = static_cast<WriterJob*>(argument);
    TrackMessageRecord change = {job->track};
    return DWORD(job->handler(FourCC("ctrk"), &change, nullptr));
}

// A player thread killed while it writes must not wedge the writers after it.
TEST_F(WriterThreadsTest, KilledWriterThreadDoesNotWedgeTheNext)
{
    TrackRecord busy = MakeTrack(kTexts[0], kTexts[0], kTexts[0]);
    TrackRecord last = MakeTrack("Last", "Last", "Last");
    std::atomic<bool> never = false;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WriterJob job = {handler, &busy, &never};
        HANDLE victim = CreateThread(nullptr, 0, PublishUntilStopped, &job, 0, nullptr);
        Sleep(1 + round % 3);
        TerminateThread(victim, 1);
        WaitForSingleObject(victim, INFINITE);
        CloseHandle(victim);

        WriterJob next = {handler, &last, &never};
        HANDLE writer = CreateThread(nullptr, 0, PublishOnce, &next, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(writer, 10000), WAIT_OBJECT_0) << "the next writer is wedged";
        CloseHandle(writer);
        ASSERT_EQ(QueryNowPlaying(query, "album"), "Last");
    }
}

}  // namespace
