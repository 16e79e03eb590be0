// Several players at once, and players that die: writers in different processes and threads never mix
// their texts, a writer killed anywhere never holds up the next one, whatever ids the system hands out
// again; and one process publishing as fast as it can while others read never shows a torn text.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PlayerFixture.h"


namespace {

const char* const kKeys[] = {"title", "artist", "album"};
constexpr int kTracksPerWriter = 4;  // three it cycles through, and a fourth it says hello with

// The texts of writer id's track i: each names its key, writer and track, and the lengths differ
// between writers, so a mix of two texts is never a third valid one.
std::string WriterText(int key, int id, int i)
{
    static const int lengths[2][kTracksPerWriter] = {{200, 17, 90, 33}, {5, 254, 130, 61}};
    std::string prefix = std::string(kKeys[key]) + " w" + std::to_string(id) + "t" + std::to_string(i) + " ";
    size_t length = size_t((lengths[id][i] + 41 * key) % 250 + 4);
    std::string text = prefix + std::string(length > prefix.size() ? length - prefix.size() : 0, char('a' + 5 * id + i + key));
    return text.substr(0, 254);
}

TrackRecord WriterTrack(int id, int i)
{
    return MakeTrack(WriterText(0, id, i), WriterText(1, id, i), WriterText(2, id, i));
}

// The track whose texts the three answers are, or -1 when they are not one whole track.
int WholeTrack(const std::string answers[3])
{
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < kTracksPerWriter; ++i)
            if (answers[0] == WriterText(0, id, i) && answers[1] == WriterText(1, id, i) &&
                answers[2] == WriterText(2, id, i))
                return id * kTracksPerWriter + i;
    return -1;
}

bool IsWriterText(int key, const std::string& answer)
{
    static const std::set<std::string>* valid[3];
    if (!valid[key]) {
        auto* texts = new std::set<std::string>;
        for (int id = 0; id < 2; ++id)
            for (int i = 0; i < kTracksPerWriter; ++i)
                texts->insert(WriterText(key, id, i));
        valid[key] = texts;
    }
    return valid[key]->count(answer) != 0;
}

struct ReadTally {
    unsigned long long reads, torn, empty;
    std::string firstTorn;
};

// One read of every key, and every sixteenth time of the state too (asking it is dearer: it looks at
// the process that set it); what is neither a valid text nor empty is torn.
void ReadAllKeys(GetNowPlayingInfoProc query, ReadTally* tally)
{
    for (int key = 0; key < 3; ++key) {
        std::string answer = QueryNowPlaying(query, kKeys[key]);
        ++tally->reads;
        if (answer.empty()) {
            ++tally->empty;
        } else if (!IsWriterText(key, answer) && tally->torn++ == 0) {
            tally->firstTorn = std::string(kKeys[key]) + ": " + answer;
        }
    }
    if (tally->reads % 64 != 3)
        return;
    std::string state = QueryNowPlaying(query, "state");
    ++tally->reads;
    if (state != "playing" && state != "paused" && state != "stopped" && !state.empty() && tally->torn++ == 0)
        tally->firstTorn = "state: " + state;
}

void Say(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(now.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

// --child-writer ID: a player that, for each "until T" line on its input, publishes its tracks in a
// tight loop until the performance counter reads T milliseconds (the same clock in every process, so
// writers told the same T stop together), and for each "race EVENT" line until that named event is set;
// then it says "done". Ends when its input closes.
int RunWriterChild(HMODULE module, int id)
{
    void* context = nullptr;
    VisualHandler handler = StartVisual(module, &context);
    if (!handler)
        return 20;
    TrackRecord tracks[3] = {WriterTrack(id, 0), WriterTrack(id, 1), WriterTrack(id, 2)};
    Say("ready");
    unsigned long long writes = 0;
    for (std::string line = ReadInputLine(); line.rfind("until ", 0) == 0 || line.rfind("race ", 0) == 0;
         line = ReadInputLine()) {
        const bool race = line[0] == 'r';
        const double end = race ? 0 : atof(line.c_str() + 6);
        HANDLE stop = race ? OpenEventA(SYNCHRONIZE, FALSE, line.c_str() + 5) : nullptr;
        if (race && !stop)
            return 21;
        auto going = [&] { return race ? writes % 64 || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 : NowMs() < end; };
        // Track changes mostly, and now and then a play or a pause, so the state is written under
        // contention too.
        static const uint32_t codes[] = {FourCC("ctrk"), FourCC("ctrk"), FourCC("vply"), FourCC("ctrk"), FourCC("vpau")};
        while (going()) {
            TrackMessageRecord change = {&tracks[writes % 3]};
            uint32_t code = codes[writes++ % 5];
            handler(code, code == FourCC("vpau") ? nullptr : &change, context);
        }
        if (stop)
            CloseHandle(stop);
        Say("done");
    }
    return 0;
}

// --child-killable-writer ID: plays its hello track and says how long that took ("published US"), then
// on "go" publishes its other tracks in a tight loop until it is killed.
int RunKillableWriterChild(HMODULE module, int id)
{
    void* context = nullptr;
    VisualHandler handler = StartVisual(module, &context);
    if (!handler)
        return 20;
    TrackRecord hello = WriterTrack(id, 3);
    TrackRecord tracks[3] = {WriterTrack(id, 0), WriterTrack(id, 1), WriterTrack(id, 2)};
    TrackMessageRecord play = {&hello};
    double start = NowMs();
    handler(FourCC("vply"), &play, context);
    printf("published %.0f\n", 1000 * (NowMs() - start));
    fflush(stdout);
    if (ReadInputLine() != "go")
        return 0;
    for (unsigned long long writes = 0;; ++writes) {
        TrackMessageRecord change = {&tracks[writes % 3]};
        handler(FourCC("ctrk"), &change, context);
    }
}

// --child-check-read MS READS: reads every key in a loop for at least MS milliseconds and READS reads
// (20 s at most): "reads R torn T empty E".
int RunCheckReaderChild(HMODULE module, int ms, unsigned long long minReads)
{
    auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
    ReadTally tally = {};
    const double start = NowMs();
    while ((NowMs() < start + ms || tally.reads < minReads) && NowMs() < start + 20000)
        for (int batch = 0; batch < 1000; ++batch)
            ReadAllKeys(query, &tally);
    printf("reads %llu torn %llu empty %llu\n", tally.reads, tally.torn, tally.empty);
    if (tally.torn)
        fprintf(stderr, "first torn answer: %s\n", tally.firstTorn.c_str());
    return 0;
}

namespace {

// Two writer processes publishing in tight loops while a third reads, then rounds of short bursts from
// both: no torn answer, and every round leaves one whole track behind.
TEST(WritersTest, TwoWriterProcessesNeverMixTheirTracks)
{
    ChildProcess writers[2] = {StartSelf("--child-writer 0"), StartSelf("--child-writer 1")};
    for (ChildProcess& writer : writers) {
        ASSERT_NE(writer.process, nullptr);
        ASSERT_EQ(ReadChildLine(&writer), "ready");
    }
    HMODULE module = LoadTintlamp();
    ASSERT_NE(module, nullptr);
    auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");

    // The long race: both write while another process reads for three seconds and a million reads.
    const std::string stopName = "tintlamp-race-" + std::to_string(GetCurrentProcessId());
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    const std::string race = "race " + stopName + "\n";
    for (ChildProcess& writer : writers)
        WriteFile(writer.stdinWrite, race.data(), DWORD(race.size()), nullptr, nullptr);
    ChildProcess reader = StartSelf("--child-check-read 3000 1000000");
    ReadTally tally = {};
    DWORD exitCode;
    std::string said = FinishChild(&reader, &exitCode);
    SetEvent(stop);
    CloseHandle(stop);
    ASSERT_EQ(sscanf(said.c_str(), "reads %llu torn %llu empty %llu", &tally.reads, &tally.torn, &tally.empty), 3)
        << said;
    for (ChildProcess& writer : writers)
        ASSERT_EQ(ReadChildLine(&writer), "done");

    // Rounds: both publish briefly, both stop; what is left must be one whole track.
    int mixed = 0;
    std::string firstMixed;
    for (int round = 0; round < 60; ++round) {
        const std::string burst = "until " + std::to_string(NowMs() + 5 + round % 5) + "\n";
        for (ChildProcess& writer : writers)
            WriteFile(writer.stdinWrite, burst.data(), DWORD(burst.size()), nullptr, nullptr);
        for (ChildProcess& writer : writers)
            ASSERT_EQ(ReadChildLine(&writer), "done");
        std::string answers[3];
        for (int key = 0; key < 3; ++key)
            answers[key] = QueryNowPlaying(query, kKeys[key]);
        if (WholeTrack(answers) < 0 && mixed++ == 0)
            firstMixed = "round " + std::to_string(round) + ": " + answers[0] + " / " + answers[1] + " / " + answers[2];
    }
    for (ChildProcess& writer : writers)
        FinishChild(&writer, &exitCode);
    FreeLibrary(module);

    printf("two writers: %llu reads, %llu torn, %llu empty; %d of 60 rounds left a mix\n", tally.reads, tally.torn,
           tally.empty, mixed);
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_GE(tally.reads, 1000000u);
    EXPECT_LT(tally.empty * 100, tally.reads) << "a reader gives up only now and then";
    EXPECT_EQ(mixed, 0) << firstMixed;
}

struct Reading {
    GetNowPlayingInfoProc query;
    std::atomic<bool> stop;
    ReadTally tally;
};

DWORD WINAPI ReadUntilStopped(void* argument)
{
    auto* reading = static_cast<Reading*>(argument);
    while (!reading->stop.load())
        ReadAllKeys(reading->query, &reading->tally);
    return 0;
}

// A writer process killed at a random moment of its writes, a hundred times: readers never see a torn
// text, the next writer (in a new process) is not held up, and the state says stopped once the killed
// one has gone.
TEST(WritersTest, KilledWriterProcessNeverHoldsUpTheNext)
{
    HMODULE module = LoadTintlamp();
    ASSERT_NE(module, nullptr);
    auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
    Reading reading = {query, {false}, {}};
    HANDLE readerThread = CreateThread(nullptr, 0, ReadUntilStopped, &reading, 0, nullptr);

    uint8_t* section = SharedSectionOf(module);
    ASSERT_NE(section, nullptr);
    auto& counter = *reinterpret_cast<std::atomic<uint32_t>*>(section + kChangeCounterOffset);
    std::mt19937 random(99);
    double slowestUs = 0;
    int killedInsideAWrite = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int id = round % 2;
        ChildProcess writer = StartSelf("--child-killable-writer " + std::to_string(id));
        ASSERT_NE(writer.process, nullptr);
        std::string said = ReadChildLine(&writer);
        double us = -1;
        ASSERT_EQ(sscanf(said.c_str(), "published %lf", &us), 1) << said;
        slowestUs = us > slowestUs ? us : slowestUs;
        EXPECT_LT(us, 40000) << "the writer after a killed one waited (well under the 80 ms bound)";
        std::string answers[3];
        for (int key = 0; key < 3; ++key)
            answers[key] = QueryNowPlaying(query, kKeys[key]);
        EXPECT_EQ(WholeTrack(answers), id * kTracksPerWriter + 3) << answers[0] << " / " << answers[1];
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");

        WriteFile(writer.stdinWrite, "go\n", 3, nullptr, nullptr);
        Sleep(DWORD(random() % 12));
        TerminateProcess(writer.process, 9);
        WaitForSingleObject(writer.process, INFINITE);
        killedInsideAWrite += counter.load() % 2;
        EXPECT_EQ(QueryNowPlaying(query, "state"), "stopped") << "the player that set it has gone";
        DWORD exitCode;
        FinishChild(&writer, &exitCode);
    }
    reading.stop = true;
    WaitForSingleObject(readerThread, INFINITE);
    CloseHandle(readerThread);
    FreeLibrary(module);
    printf("killed writers: %d of 100 inside a write; %llu reads, %llu torn, %llu empty; slowest next publish %.0f us\n",
           killedInsideAWrite, reading.tally.reads, reading.tally.torn, reading.tally.empty, slowestUs);
    EXPECT_EQ(reading.tally.torn, 0u) << reading.tally.firstTorn;
    EXPECT_GT(killedInsideAWrite, 0) << "no kill landed inside a write: the test shows nothing";
}

class WriterThreadIdTest : public PlayerTest {};

struct LoopingWriter {
    VisualHandler handler;
    const TrackRecord* track;
};

DWORD WINAPI PublishForEver(void* argument)
{
    auto* job = static_cast<LoopingWriter*>(argument);
    TrackMessageRecord change = {job->track};
    for (;;)
        job->handler(FourCC("ctrk"), &change, nullptr);
}

struct TimedPublish {
    VisualHandler handler;
    const TrackRecord* track;
    HANDLE go;             // set when the holders may go on
    DWORD victimId;        // the dead writer's id: the thread that gets it stays
    bool publish;          // that thread publishes when told to go
    std::atomic<double> ms;
};

void PublishTimed(TimedPublish* job)
{
    TrackMessageRecord change = {job->track};
    double start = NowMs();
    job->handler(FourCC("ctrk"), &change, nullptr);
    job->ms = NowMs() - start;
}

// Ends at once, handing its id back, unless it got the dead writer's: that one stays alive until told
// to go, and then publishes if asked to.
DWORD WINAPI HoldId(void* argument)
{
    auto* job = static_cast<TimedPublish*>(argument);
    if (GetCurrentThreadId() != job->victimId)
        return 0;
    WaitForSingleObject(job->go, INFINITE);
    if (job->publish)
        PublishTimed(job);
    return 0;
}

DWORD WINAPI PublishNow(void* argument)
{
    PublishTimed(static_cast<TimedPublish*>(argument));
    return 0;
}

// A writer thread terminated while it holds the writers' lock, then its id handed to a live thread:
// the next publish, from another thread or from the one wearing the dead writer's id, goes through at
// once. A lock that asked only "does a thread with that id run?" waits for ever here.
TEST_F(WriterThreadIdTest, DeadWritersIdWornByALiveThreadDoesNotHoldUpTheNext)
{
    uint8_t* section = SharedSectionOf(module);
    ASSERT_NE(section, nullptr);
    auto& lock = *reinterpret_cast<std::atomic<uint64_t>*>(section + offsetof(SharedSection, WritersLock));
    TrackRecord busy = WriterTrack(0, 0), last = WriterTrack(1, 2);

    for (bool fromReusedThread : {false, true}) {
        SCOPED_TRACE(fromReusedThread ? "published by the thread wearing the id" : "published by another thread");
        // Kill a writer while the lock word names it.
        LoopingWriter job = {handler, &busy};
        DWORD victimId = 0;
        bool caught = false;
        for (int attempt = 0; attempt < 2000 && !caught; ++attempt) {
            HANDLE victim = CreateThread(nullptr, 0, PublishForEver, &job, 0, &victimId);
            Sleep(1 + attempt % 3);  // a thread killed while it still starts up can take Wine down with it
            TerminateThread(victim, 1);
            WaitForSingleObject(victim, INFINITE);
            CloseHandle(victim);
            caught = lock.load() >> 32 == victimId;  // it died holding the lock
        }
        ASSERT_TRUE(caught) << "no writer was caught holding the lock";

        // Threads until one gets the dead writer's id; it stays alive.
        TimedPublish timed = {handler, &last, CreateEventW(nullptr, TRUE, FALSE, nullptr), victimId, fromReusedThread, {-1}};
        HANDLE holder = nullptr;
        int created = 0;
        for (; created < 20000 && !holder; ++created) {
            DWORD id = 0;
            HANDLE thread = CreateThread(nullptr, 0, HoldId, &timed, 0, &id);
            ASSERT_NE(thread, nullptr) << "thread " << created << ": " << SystemMessage(GetLastError());
            if (id == victimId) {
                holder = thread;
            } else {
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            }
        }
        ASSERT_NE(holder, nullptr) << "the id " << victimId << " did not come back in " << created << " threads";
        EXPECT_EQ(lock.load() >> 32, victimId) << "the lock still names the dead writer";

        if (fromReusedThread) {
            SetEvent(timed.go);
        } else {
            HANDLE publisher = CreateThread(nullptr, 0, PublishNow, &timed, 0, nullptr);
            EXPECT_EQ(WaitForSingleObject(publisher, 5000), WAIT_OBJECT_0) << "the next writer is wedged";
            CloseHandle(publisher);
            SetEvent(timed.go);
        }
        EXPECT_EQ(WaitForSingleObject(holder, 5000), WAIT_OBJECT_0) << "a writer is wedged";
        CloseHandle(holder);
        EXPECT_GE(timed.ms.load(), 0) << "nothing was published";
        // Well under the writers' wait bound (80 ms): the dead writer is recognised, not waited out.
        EXPECT_LT(timed.ms.load(), 40) << "the next writer waited";
        EXPECT_EQ(QueryNowPlaying(query, "album"), WriterText(2, 1, 2));
        EXPECT_EQ(QueryNowPlaying(query, "title"), WriterText(0, 1, 2));
        printf("next publish after a dead writer whose id came back (after %d threads): %.2f ms\n", created,
               timed.ms.load());
        CloseHandle(timed.go);
    }
}

}  // namespace

namespace {

struct StoppableWriter {
    VisualHandler handler;
    const TrackRecord* track;
    std::atomic<bool> stop;
};

DWORD WINAPI PublishUntilTold(void* argument)
{
    auto* job = static_cast<StoppableWriter*>(argument);
    TrackMessageRecord change = {job->track};
    while (!job->stop.load())
        job->handler(FourCC("ctrk"), &change, nullptr);
    return 0;
}

// A writer stalled in the middle of its stores for longer than the writers' wait bound is taken over;
// when it goes on, it finds its write was overtaken and writes again, so one whole track is left.
TEST_F(WriterThreadIdTest, AStalledWriterThatWasTakenOverWritesAgain)
{
    uint8_t* section = SharedSectionOf(module);
    ASSERT_NE(section, nullptr);
    auto& lock = *reinterpret_cast<std::atomic<uint64_t>*>(section + offsetof(SharedSection, WritersLock));
    auto& counter = *reinterpret_cast<std::atomic<uint32_t>*>(section + kChangeCounterOffset);
    TrackRecord stalled = WriterTrack(0, 0), next = WriterTrack(1, 1);
    StoppableWriter job = {handler, &stalled, {false}};
    DWORD victimId = 0;
    HANDLE victim = CreateThread(nullptr, 0, PublishUntilTold, &job, 0, &victimId);
    bool caught = false;
    for (int attempt = 0; attempt < 5000 && !caught; ++attempt) {
        Sleep(1);
        SuspendThread(victim);
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(victim, &context);  // returns once the thread has really stopped
        caught = lock.load() >> 32 == victimId && counter.load() % 2 == 1;
        if (!caught)
            ResumeThread(victim);
    }
    ASSERT_TRUE(caught) << "no writer was caught in the middle of its stores";

    TimedPublish timed = {handler, &next, nullptr, 0, false, {-1}};
    HANDLE publisher = CreateThread(nullptr, 0, PublishNow, &timed, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(publisher, 5000), WAIT_OBJECT_0) << "the writer after a stalled one is wedged";
    CloseHandle(publisher);
    job.stop = true;
    ResumeThread(victim);
    EXPECT_EQ(WaitForSingleObject(victim, 5000), WAIT_OBJECT_0);
    CloseHandle(victim);

    std::string answers[3];
    for (int key = 0; key < 3; ++key)
        answers[key] = QueryNowPlaying(query, kKeys[key]);
    EXPECT_EQ(WholeTrack(answers), 0) << "the stalled writer wrote last, whole: " << answers[0] << " / " << answers[1]
                                      << " / " << answers[2];
    EXPECT_EQ(counter.load() % 2, 0u);
    printf("publish past a stalled writer: %.1f ms\n", timed.ms.load());
}

}  // namespace

// One process publishing as fast as it can while two others read: no answer may be torn.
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
