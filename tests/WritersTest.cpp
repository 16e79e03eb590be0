// Several players at once, and players that die: writers in different processes and threads never mix
// their texts, a writer killed anywhere never holds up the next one, whatever ids the system hands out
// again, and the state tells a reader when the player has gone.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PlayerFixture.h"

#include <psapi.h>
#include "apps/common/WinText.h"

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

std::string ReadLine()
{
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    return line;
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
    for (std::string line = ReadLine(); line.rfind("until ", 0) == 0 || line.rfind("race ", 0) == 0;
         line = ReadLine()) {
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
    if (ReadLine() != "go")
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

// Load, register, play, end and unload, a thousand times: nothing is left behind.
TEST(LeakTest, ThousandPlayerLifetimesLeaveNoHandleOrMemoryBehind)
{
    ASSERT_EQ(GetModuleHandleW(kLibraryFileName), nullptr) << "this test loads and unloads the library itself";
    TrackRecord track = MakeTrack("Cycle", "Cycle", "Cycle");
    TrackMessageRecord play = {&track};
    auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            HMODULE module = LoadTintlamp();
            ASSERT_NE(module, nullptr);
            void* context = nullptr;
            VisualHandler handler = StartVisual(module, &context);
            ASSERT_NE(handler, nullptr);
            ASSERT_EQ(handler(FourCC("vply"), &play, context), 0);
            ASSERT_EQ(handler(FourCC("vpau"), nullptr, context), 0);
            ASSERT_EQ(handler(FourCC("clr "), nullptr, context), 0);
            ASSERT_EQ(FindExport<iTunesPluginMainProc>(module, "iTunesPluginMain")(FourCC("clr "), nullptr), 0);
            FreeLibrary(module);
        }
    };
    struct Usage {
        DWORD handles;
        uintptr_t nextHandle;  // the value a new handle gets: the lowest free slot, so any leak moves it up
        SIZE_T privateBytes;
    };
    auto usage = [] {
        Usage u = {};
        GetProcessHandleCount(GetCurrentProcess(), &u.handles);  // 0 where the system does not count
        HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        u.nextHandle = reinterpret_cast<uintptr_t>(probe);
        CloseHandle(probe);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        u.privateBytes = memory.PagefileUsage;
        return u;
    };
    cycle(20);  // the system's own first-use allocations
    Usage before = usage();
    cycle(1000);
    Usage after = usage();
    printf("after 1000 cycles: handles %lu -> %lu, next handle 0x%lx -> 0x%lx, private bytes %lu -> %lu\n",
           before.handles, after.handles, static_cast<unsigned long>(before.nextHandle),
           static_cast<unsigned long>(after.nextHandle), static_cast<unsigned long>(before.privateBytes),
           static_cast<unsigned long>(after.privateBytes));
    EXPECT_LE(after.handles, before.handles);
    EXPECT_LE(after.nextHandle, before.nextHandle);
    EXPECT_LE(after.privateBytes, before.privateBytes + 64 * 1024);
}

}  // namespace
