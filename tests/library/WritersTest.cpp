// Several players at once, and players that stall or die: writers in different processes and threads, on
// any number of processors, never leave a reader a mix of two tracks; a writer killed or stalled anywhere
// never holds up the next one for long, whatever ids the system hands out again; and what is left when
// they stop is one whole track.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/library/DataBreakpoint.h"
#include "tests/support/PlayerFixture.h"
#include "tests/support/Promises.h"
#include "tests/support/ChildSide.h"
#include "harness/ChildProcess.h"
#include "apps/common/NowPlayingQuery.h"
#include "library/bridge/SharedNowPlaying.h"

namespace {

const char* const kKeys[] = {"title", "artist", "album"};
constexpr int kWriters = 8;          // ids of writer processes and threads
constexpr int kTracksPerWriter = 4;  // three it cycles through, and a fourth it says hello with

// The texts of writer id's track i: each names its key, writer and track, and the lengths differ
// between writers and tracks, so a mix of two texts is never a third valid one. None is empty.
std::string WriterText(int key, int id, int i)
{
    static const int lengths[kTracksPerWriter] = {200, 17, 90, 33};
    std::string prefix = std::string(kKeys[key]) + " w" + std::to_string(id) + "t" + std::to_string(i) + " ";
    size_t length = size_t((lengths[i] + 37 * id + 41 * key) % 240 + 14);
    std::string text = prefix + std::string(length > prefix.size() ? length - prefix.size() : 0, char('a' + 3 * id + i + key));
    return text.substr(0, 254);
}

TrackRecord WriterTrack(int id, int i)
{
    return MakeTrack(WriterText(0, id, i), WriterText(1, id, i), WriterText(2, id, i));
}

// The track whose texts the three answers are, or -1 when they are not one whole track.
int WholeTrack(const std::string answers[3])
{
    for (int id = 0; id < kWriters; ++id)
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
        for (int id = 0; id < kWriters; ++id)
            for (int i = 0; i < kTracksPerWriter; ++i)
                texts->insert(WriterText(key, id, i));
        valid[key] = texts;
    }
    return valid[key]->count(answer) != 0;
}

// The three texts as the public header's recipe reads them: the write number, the texts, the number
// again; false when the two numbers differ (a write came between).
bool ReadTriple(GetNowPlayingInfoProc query, std::string answers[3])
{
    const std::string before = QueryNowPlaying(query, "changes");
    for (int key = 0; key < 3; ++key)
        answers[key] = QueryNowPlaying(query, kKeys[key]);
    return QueryNowPlaying(query, "changes") == before;
}

std::string Joined(const std::string answers[3])
{
    return answers[0] + " / " + answers[1] + " / " + answers[2];
}

// Writer id's track i as Joined gives the three answers.
std::string TrackAnswers(int id, int i)
{
    const std::string texts[3] = {WriterText(0, id, i), WriterText(1, id, i), WriterText(2, id, i)};
    return Joined(texts);
}

struct ReadTally {
    unsigned long long calls, reads, torn, empty, triples, mixedTriples;
    std::string firstTorn;
};

void Torn(ReadTally* tally, const std::string& what)
{
    if (tally->torn++ == 0)
        tally->firstTorn = what;
}

// One read of every key; every sixteenth time the state, and a triple by the recipe, too (both dearer).
// What is neither a valid text nor empty is torn, and so is a triple the recipe took for whole that is not.
void ReadAllKeys(GetNowPlayingInfoProc query, ReadTally* tally)
{
    for (int key = 0; key < 3; ++key) {
        std::string answer = QueryNowPlaying(query, kKeys[key]);
        ++tally->reads;
        if (answer.empty())
            ++tally->empty;
        else if (!IsWriterText(key, answer))
            Torn(tally, std::string(kKeys[key]) + ": " + answer);
    }
    if (++tally->calls % 16 != 1)
        return;
    std::string state = QueryNowPlaying(query, "state");
    ++tally->reads;
    if (state != "playing" && state != "paused" && state != "stopped")
        Torn(tally, "state: " + state);
    std::string answers[3];
    if (ReadTriple(query, answers)) {
        ++tally->triples;
        const bool nothing = answers[0].empty() && answers[1].empty() && answers[2].empty();  // before any write
        if (WholeTrack(answers) < 0 && !nothing && tally->mixedTriples++ == 0)
            Torn(tally, "triple: " + Joined(answers));
    }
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

// --child-killable-writer ID: plays its hello track and says "published", then on "go" publishes its
// other tracks in a tight loop until it is killed.
int RunKillableWriterChild(HMODULE module, int id)
{
    void* context = nullptr;
    VisualHandler handler = StartVisual(module, &context);
    if (!handler)
        return 20;
    TrackRecord hello = WriterTrack(id, 3);
    TrackRecord tracks[3] = {WriterTrack(id, 0), WriterTrack(id, 1), WriterTrack(id, 2)};
    TrackMessageRecord play = {&hello};
    const double start = NowMs();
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
// (20 s at most): "reads R torn T empty E triples P".
int RunCheckReaderChild(HMODULE module, int ms, unsigned long long minReads)
{
    auto query = FindNowPlayingQuery(module);
    ReadTally tally = {};
    const double start = NowMs();
    while ((NowMs() < start + ms || tally.reads < minReads) && NowMs() < start + 20000)
        for (int batch = 0; batch < 1000; ++batch)
            ReadAllKeys(query, &tally);
    printf("reads %llu torn %llu empty %llu triples %llu\n", tally.reads, tally.torn, tally.empty, tally.triples);
    if (tally.torn)
        fprintf(stderr, "first torn answer: %s\n", tally.firstTorn.c_str());
    return 0;
}

namespace {

// Writer processes publishing in tight loops while another reads, then rounds of short bursts from all of
// them: no torn answer, no mixed triple, and every round leaves one whole track behind. On one processor
// a writer is often preempted inside its write with the others waiting for it.
TEST(WritersTest, WriterProcessesNeverMixTheirTracks)
{
    const struct {
        const char* name;
        int writers;
        bool oneProcessor;  // every process of the run pinned to the first processor
    } cases[] = {
        {"two writers, every processor", 2, false},
        {"eight writers, one processor", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD_PTR ours = 0, system = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &ours, &system));
        const DWORD_PTR mask = c.oneProcessor ? (system & (~system + 1)) : system;
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
        auto pin = [&](HANDLE process) {
            DWORD_PTR got = 0, all = 0;
            return SetProcessAffinityMask(process, mask) && GetProcessAffinityMask(process, &got, &all) && got == mask;
        };

        std::vector<ChildProcess> writers;
        for (int id = 0; id < c.writers; ++id) {
            writers.push_back(StartSelf("--child-writer " + std::to_string(id)));
            ASSERT_NE(writers.back().process, nullptr);
            ASSERT_TRUE(pin(writers.back().process)) << "writer " << id << " pinned";
        }
        for (ChildProcess& writer : writers)
            ASSERT_EQ(ReadChildLine(&writer), "ready");
        HMODULE module = LoadTintlamp();
        ASSERT_NE(module, nullptr);
        auto query = FindNowPlayingQuery(module);

        // The long race: all write while another process reads for three seconds and a million reads.
        const std::string stopName = "tintlamp-race-" + std::to_string(GetCurrentProcessId());
        HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
        const std::string race = "race " + stopName + "\n";
        for (ChildProcess& writer : writers)
            WriteFile(writer.stdinWrite, race.data(), DWORD(race.size()), nullptr, nullptr);
        ChildProcess reader = StartSelf("--child-check-read 3000 1000000");
        ASSERT_TRUE(pin(reader.process));
        ReadTally tally = {};
        DWORD exitCode;
        std::string said = FinishChild(&reader, &exitCode);
        SetEvent(stop);
        CloseHandle(stop);
        ASSERT_EQ(sscanf(said.c_str(), "reads %llu torn %llu empty %llu triples %llu", &tally.reads, &tally.torn,
                         &tally.empty, &tally.triples),
                  4)
            << said;
        for (ChildProcess& writer : writers)
            ASSERT_EQ(ReadChildLine(&writer), "done");

        // Rounds: all publish briefly, all stop; what is left must be one whole track.
        int mixed = 0;
        std::string firstMixed;
        for (int round = 0; round < 40; ++round) {
            const std::string burst = "until " + std::to_string(NowMs() + 5 + round % 5) + "\n";
            for (ChildProcess& writer : writers)
                WriteFile(writer.stdinWrite, burst.data(), DWORD(burst.size()), nullptr, nullptr);
            for (ChildProcess& writer : writers)
                ASSERT_EQ(ReadChildLine(&writer), "done");
            std::string answers[3];
            const bool whole = ReadTriple(query, answers);  // nothing writes now: the recipe must take it
            if ((!whole || WholeTrack(answers) < 0) && mixed++ == 0)
                firstMixed = "round " + std::to_string(round) + ": " + Joined(answers);
        }
        for (ChildProcess& writer : writers)
            FinishChild(&writer, &exitCode);
        FreeLibrary(module);
        SetProcessAffinityMask(GetCurrentProcess(), ours);

        printf("%s: %llu reads, %llu torn, %llu empty, %llu triples the recipe took for whole (all whole); %d of 40 "
               "rounds left a mix\n",
               c.name, tally.reads, tally.torn, tally.empty, tally.triples, mixed);
        EXPECT_EQ(tally.torn, 0u);
        EXPECT_GE(tally.reads, 1000000u);
        EXPECT_LT(tally.empty * 1000, tally.reads) << "a reader answers empty only when no copy checks out";
        EXPECT_EQ(mixed, 0) << firstMixed;
    }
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

std::atomic<uint32_t>& SectionWord(uint8_t* section, size_t offset)
{
    return *reinterpret_cast<std::atomic<uint32_t>*>(section + offset);
}

std::atomic<uint64_t>& WritersLockOf(uint8_t* section)
{
    return *reinterpret_cast<std::atomic<uint64_t>*>(section + offsetof(SharedSection, WritersLock));
}

// A writer process killed at a random moment of its writes, a hundred times: readers never see a torn
// text, the next writer (in a new process) takes the lock over because the killed one had gone (never by
// waiting out the bound), and the state says stopped once the killed one has gone.
TEST(WritersTest, KilledWriterProcessNeverHoldsUpTheNext)
{
    HMODULE module = LoadTintlamp();
    ASSERT_NE(module, nullptr);
    auto query = FindNowPlayingQuery(module);
    Reading reading = {query, {false}, {}};
    HANDLE readerThread = CreateThread(nullptr, 0, ReadUntilStopped, &reading, 0, nullptr);

    uint8_t* section = SharedSectionOf(module);
    ASSERT_NE(section, nullptr);
    auto& lock = WritersLockOf(section);
    auto& pastBound = SectionWord(section, offsetof(SharedSection, TakenPastBound));
    const uint32_t pastBoundBefore = pastBound.load();
    std::mt19937 random(99);
    double slowestUs = 0, slowestStoppedMs = 0;
    int killedHoldingTheLock = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int id = round % 2;
        ChildProcess writer = StartSelf("--child-killable-writer " + std::to_string(id));
        ASSERT_NE(writer.process, nullptr);
        std::string said = ReadChildLine(&writer);
        double us = -1;
        ASSERT_EQ(sscanf(said.c_str(), "published %lf", &us), 1) << said;
        slowestUs = us > slowestUs ? us : slowestUs;
        std::string answers[3];
        for (int key = 0; key < 3; ++key)
            answers[key] = QueryNowPlaying(query, kKeys[key]);
        EXPECT_EQ(WholeTrack(answers), id * kTracksPerWriter + 3) << Joined(answers);
        EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");

        WriteFile(writer.stdinWrite, "go\n", 3, nullptr, nullptr);
        Sleep(DWORD(random() % 12));
        TerminateProcess(writer.process, 9);
        WaitForSingleObject(writer.process, INFINITE);
        killedHoldingTheLock += lock.load() != 0;  // nobody else writes: the lock names the killed writer
        double stoppedMs = -1;
        EXPECT_EQ(AnswerWithin(query, "state", "stopped", kPromiseSlack * kStoppedWithinMs, &stoppedMs), "stopped")
            << "the player that set it has gone";
        slowestStoppedMs = stoppedMs > slowestStoppedMs ? stoppedMs : slowestStoppedMs;
        DWORD exitCode;
        FinishChild(&writer, &exitCode);
    }
    reading.stop = true;
    WaitForSingleObject(readerThread, INFINITE);
    CloseHandle(readerThread);
    FreeLibrary(module);
    printf("killed writers: %d of 100 holding the lock; %llu reads, %llu torn, %llu empty; slowest next publish "
           "%.0f us; stopped seen at most %.1f ms after the kill\n",
           killedHoldingTheLock, reading.tally.reads, reading.tally.torn, reading.tally.empty, slowestUs,
           slowestStoppedMs);
    EXPECT_EQ(reading.tally.torn, 0u) << reading.tally.firstTorn;
    EXPECT_GT(killedHoldingTheLock, 0) << "no kill landed while the lock was held: the test shows nothing";
    EXPECT_EQ(pastBound.load(), pastBoundBefore) << "a killed writer was waited out instead of recognised";
}

// A writer thread of the test: publishes track once, or (with stop) until told to stop; with go, first
// waits for it, and only if it got the id in victimId (any other thread ends at once, handing its id back);
// with go and no track, it only keeps that id until go.
struct WriterThread {
    VisualHandler handler;
    const TrackRecord* track;
    std::atomic<bool>* stop;  // null: publish once
    HANDLE go;                // set when it may publish
    DWORD victimId;           // with go: the id the thread must have to publish, 0 for any
    std::atomic<unsigned long long> writes;
};

DWORD WINAPI RunWriterThread(void* argument)
{
    auto* job = static_cast<WriterThread*>(argument);
    if (job->go) {
        if (job->victimId && GetCurrentThreadId() != job->victimId)
            return 0;
        WaitForSingleObject(job->go, INFINITE);
        if (!job->track)
            return 0;  // it only wore the id
    }
    TrackMessageRecord change = {job->track};
    do {
        job->handler(FourCC("ctrk"), &change, nullptr);
        ++job->writes;
    } while (job->stop && !job->stop->load());
    return 0;
}

HANDLE StartWriterThread(WriterThread* job, DWORD* id = nullptr)
{
    return CreateThread(nullptr, 0, RunWriterThread, job, 0, id);
}

class WriterThreadsTest : public SectionTest {
protected:
    std::atomic<uint64_t>& Lock() { return WritersLockOf(section); }
    uint32_t TakenFromGone() { return SectionWord(section, offsetof(SharedSection, TakenFromGone)).load(); }
    uint32_t TakenPastBound() { return SectionWord(section, offsetof(SharedSection, TakenPastBound)).load(); }

    // Suspends the thread at random moments until it is caught holding the writers' lock, and with midWrite
    // inside its write (it took a write number that readers are not yet all given); false when it never was.
    bool CatchHoldingTheLock(HANDLE thread, DWORD id, bool midWrite = false)
    {
        for (int attempt = 0; attempt < 5000; ++attempt) {
            Sleep(attempt % 2);
            SuspendThread(thread);
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            GetThreadContext(thread, &context);  // returns once the thread has really stopped
            const uint32_t counter = SectionWord(section, kChangeCounterOffset).load();
            const uint32_t taken = SectionWord(section, offsetof(SharedSection, LastWrite)).load();
            if (Lock().load() >> 32 == id && (!midWrite || CopyOfCounter(counter) != 0 || taken != WriteOfCounter(counter)))
                return true;
            ResumeThread(thread);
        }
        return false;
    }

    std::string Answers()
    {
        std::string answers[3];
        for (int key = 0; key < 3; ++key)
            answers[key] = QueryNowPlaying(query, kKeys[key]);
        return WholeTrack(answers) < 0 ? "mixed: " + Joined(answers) : Joined(answers);
    }
};

TEST_F(WriterThreadsTest, TwoPlayerThreadsNeverInterleaveTheirBytes)
{
    TrackRecord tracks[2] = {WriterTrack(0, 0), WriterTrack(1, 1)};
    ASSERT_EQ(SendTrack(FourCC("ctrk"), &tracks[1]), 0);  // the reads start on a whole track, not on nothing
    std::atomic<bool> stop = false;
    WriterThread jobs[2] = {{handler, &tracks[0], &stop, nullptr, 0, {0}}, {handler, &tracks[1], &stop, nullptr, 0, {0}}};
    HANDLE writers[2];
    for (int i = 0; i < 2; ++i)
        writers[i] = StartWriterThread(&jobs[i]);
    ReadTally tally = {};
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 1500)
        ReadAllKeys(query, &tally);
    stop = true;
    WaitForMultipleObjects(2, writers, TRUE, INFINITE);
    for (HANDLE writer : writers)
        CloseHandle(writer);
    printf("reads %llu, torn %llu, empty %llu; %llu and %llu writes; lock taken over %u times from a writer gone, "
           "%u past the bound\n",
           tally.reads, tally.torn, tally.empty, jobs[0].writes.load(), jobs[1].writes.load(), TakenFromGone(),
           TakenPastBound());
    EXPECT_EQ(tally.torn, 0u) << tally.firstTorn;
    EXPECT_LT(tally.empty * 1000, tally.reads);
    EXPECT_EQ(Answers().rfind("mixed", 0), std::string::npos) << "a whole track is left: " << Answers();
}

// A player thread killed while it writes must not wedge the writers after it.
TEST_F(WriterThreadsTest, KilledWriterThreadDoesNotWedgeTheNext)
{
    TrackRecord busy = WriterTrack(0, 0), last = WriterTrack(1, 3);
    std::atomic<bool> never = false;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WriterThread job = {handler, &busy, &never, nullptr, 0, {0}};
        HANDLE victim = StartWriterThread(&job);
        Sleep(1 + round % 3);
        TerminateThread(victim, 1);
        WaitForSingleObject(victim, INFINITE);
        CloseHandle(victim);

        WriterThread next = {handler, &last, nullptr, nullptr, 0, {0}};
        HANDLE writer = StartWriterThread(&next);
        ASSERT_EQ(WaitForSingleObject(writer, 10000), WAIT_OBJECT_0) << "the next writer is wedged";
        CloseHandle(writer);
        ASSERT_EQ(QueryNowPlaying(query, "album"), WriterText(2, 1, 3));
    }
}

// A writer thread terminated while it holds the writers' lock is taken over because it has gone, never by
// waiting out the bound: whether its handle is still open (so the system still knows the thread, and says
// it has exited), or its id was handed to a live thread and the next publish comes from another thread or
// from the one wearing the id. A lock that asked only "does a thread with that id run?" waits for ever
// here; one that ignored whether the thread had exited would wait out the bound.
TEST_F(WriterThreadsTest, DeadWriterIsRecognisedWhateverBecameOfItsId)
{
    TrackRecord busy = WriterTrack(0, 0), last = WriterTrack(1, 2);
    const struct {
        const char* name;
        bool keepHandle;      // the dead writer's handle stays open; its id is not handed out again
        bool fromReusedThread;  // the next publish comes from the thread that got the dead writer's id
    } cases[] = {
        {"its handle still open", true, false},
        {"its id worn by a live thread, published by another thread", false, false},
        {"its id worn by a live thread, published by that thread", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> never = false;
        WriterThread job = {handler, &busy, &never, nullptr, 0, {0}};
        DWORD victimId = 0;
        HANDLE victim = nullptr;
        bool caught = false;
        for (int attempt = 0; attempt < 2000 && !caught; ++attempt) {
            victim = StartWriterThread(&job, &victimId);
            Sleep(1 + attempt % 3);  // a thread killed while it still starts up can take Wine down with it
            TerminateThread(victim, 1);
            WaitForSingleObject(victim, INFINITE);
            caught = Lock().load() >> 32 == victimId;  // it died holding the lock
            if (!caught || !c.keepHandle)
                CloseHandle(victim);
        }
        ASSERT_TRUE(caught) << "no writer was caught holding the lock";

        // Threads until one gets the dead writer's id; it stays alive.
        WriterThread next = {handler, &last, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr),
                             c.fromReusedThread ? victimId : 0, {0}};
        WriterThread holdId = {handler, nullptr, nullptr, next.go, victimId, {0}};
        HANDLE holder = nullptr;
        int created = 0;
        if (!c.keepHandle) {
            for (; created < 20000 && !holder; ++created) {
                DWORD id = 0;
                HANDLE thread = StartWriterThread(c.fromReusedThread ? &next : &holdId, &id);
                ASSERT_NE(thread, nullptr) << "thread " << created << ": " << SystemMessage(GetLastError());
                if (id == victimId) {
                    holder = thread;
                } else {
                    WaitForSingleObject(thread, INFINITE);
                    CloseHandle(thread);
                }
            }
            ASSERT_NE(holder, nullptr) << "the id " << victimId << " did not come back in " << created << " threads";
        }
        EXPECT_EQ(Lock().load() >> 32, victimId) << "the lock still names the dead writer";

        const uint32_t fromGone = TakenFromGone(), pastBound = TakenPastBound();
        const double start = NowMs();
        HANDLE publisher = c.fromReusedThread ? holder : StartWriterThread(&next);
        SetEvent(next.go);
        EXPECT_EQ(WaitForSingleObject(publisher, 10000), WAIT_OBJECT_0) << "the next writer is wedged";
        const double ms = NowMs() - start;
        EXPECT_EQ(next.writes.load(), 1u) << "nothing was published";
        EXPECT_EQ(TakenFromGone(), fromGone + 1) << "taken over from a writer known to have gone";
        EXPECT_EQ(TakenPastBound(), pastBound) << "not waited out";
        EXPECT_EQ(Answers(), TrackAnswers(1, 2));
        printf("%s: next publish after the dead writer (%d threads made): %.2f ms\n", c.name, created, ms);
        if (!c.fromReusedThread && holder) {
            WaitForSingleObject(holder, 10000);
            CloseHandle(holder);
        }
        if (publisher != holder)
            CloseHandle(publisher);
        if (c.keepHandle)
            CloseHandle(victim);
        CloseHandle(next.go);
    }
}

// A writer suspended while it holds the lock, round after round, while other writers publish: each of
// them takes the lock over past the bound, well within the promise, and readers get its track at once;
// the suspended one, resumed, finds that it was overtaken and writes again. Readers never see a mix, and
// the track left is the suspended writer's, whole, since it wrote last.
TEST_F(WriterThreadsTest, WriterSuspendedPastTheBoundInEveryRoundLeavesOneWholeTrack)
{
    TrackRecord stalledTrack = WriterTrack(0, 0);
    ASSERT_EQ(SendTrack(FourCC("ctrk"), &stalledTrack), 0);  // the reads start on a whole track, not on nothing
    std::atomic<bool> stop = false;
    WriterThread stalled = {handler, &stalledTrack, &stop, nullptr, 0, {0}};
    DWORD stalledId = 0;
    HANDLE stalledThread = StartWriterThread(&stalled, &stalledId);
    Reading reading = {query, {false}, {}};
    HANDLE readerThread = CreateThread(nullptr, 0, ReadUntilStopped, &reading, 0, nullptr);

    constexpr int kRounds = 4;
    double slowestMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(CatchHoldingTheLock(stalledThread, stalledId, true)) << "the writer was never caught mid-write";
        if (round == kRounds - 1)
            stop = true;  // its last publish: all that is left for it is to finish this one
        const uint32_t pastBound = TakenPastBound();
        TrackRecord overtaking = WriterTrack(1 + round, 1);
        WriterThread next = {handler, &overtaking, nullptr, nullptr, 0, {0}};
        const double start = NowMs();
        HANDLE publisher = StartWriterThread(&next);
        EXPECT_EQ(WaitForSingleObject(publisher, kPromiseSlack * kWriterTakeoverPromiseMs), WAIT_OBJECT_0)
            << "a stalled writer held up the next for longer than the promise";
        WaitForSingleObject(publisher, 10000);
        const double ms = NowMs() - start;
        slowestMs = ms > slowestMs ? ms : slowestMs;
        CloseHandle(publisher);
        EXPECT_EQ(TakenPastBound(), pastBound + 1) << "taken over past the bound";
        EXPECT_EQ(Answers(), TrackAnswers(1 + round, 1))
            << "readers get the track of the writer that took over, while the other is still suspended";
        ResumeThread(stalledThread);
    }
    EXPECT_EQ(WaitForSingleObject(stalledThread, 10000), WAIT_OBJECT_0);
    CloseHandle(stalledThread);
    reading.stop = true;
    WaitForSingleObject(readerThread, INFINITE);
    CloseHandle(readerThread);
    EXPECT_EQ(Answers(), TrackAnswers(0, 0))
        << "the stalled writer wrote last, whole";
    EXPECT_EQ(CopyOfCounter(SectionWord(section, kChangeCounterOffset).load()), 0u);
    printf("suspended writer: slowest publish past it %.1f ms (bound %u ms); %llu reads, %llu torn, %llu empty\n",
           slowestMs, kWriterWaitMs, reading.tally.reads, reading.tally.torn, reading.tally.empty);
    EXPECT_EQ(reading.tally.torn, 0u) << reading.tally.firstTorn;
}

// A writer taken over while it was suspended, resumed while the writer that took over is suspended in
// turn, still holding the lock: its unlock leaves that writer's lock alone, so nobody enters beside it
// until the bound has passed for them (here: nobody at all before it is resumed).
TEST_F(WriterThreadsTest, TakenOverWritersUnlockLeavesItsSuccessorsLockAlone)
{
    TrackRecord firstTrack = WriterTrack(0, 0), secondTrack = WriterTrack(1, 1);
    std::atomic<bool> firstStops = false, secondStops = false;
    WriterThread first = {handler, &firstTrack, &firstStops, nullptr, 0, {0}};
    WriterThread second = {handler, &secondTrack, &secondStops, nullptr, 0, {0}};
    DWORD firstId = 0, secondId = 0;
    HANDLE firstThread = StartWriterThread(&first, &firstId);
    ASSERT_TRUE(CatchHoldingTheLock(firstThread, firstId));
    firstStops = true;
    HANDLE secondThread = StartWriterThread(&second, &secondId);
    ASSERT_TRUE(CatchHoldingTheLock(secondThread, secondId)) << "the second writer never took the lock over";
    const uint64_t secondsName = Lock().load();

    // The first goes on: its stores, its unlock, its next attempt, which must wait for the second.
    ResumeThread(firstThread);
    const double start = NowMs();
    uint64_t seen = secondsName;
    while (NowMs() - start < kWriterWaitMs / 2.0 && seen == secondsName)
        seen = Lock().load();
    EXPECT_EQ(seen, secondsName) << "the lock was taken from the second writer, or freed, while it held it";
    secondStops = true;
    ResumeThread(secondThread);
    EXPECT_EQ(WaitForSingleObject(secondThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(firstThread, 10000), WAIT_OBJECT_0);
    CloseHandle(firstThread);
    CloseHandle(secondThread);
    EXPECT_EQ(Answers().rfind("mixed", 0), std::string::npos) << Answers();
    EXPECT_EQ(Lock().load(), 0u);
}

// The takeover that once left readers nothing: writer V stopped inside its first copy (at its first store
// there) is taken over past the bound by writer D, which stops just after the counter names its own first
// copy; V, resumed, makes its late stores. However V's and D's copies fall, readers get a whole track and
// a state, never the empty text, and the recipe never takes an empty triple for whole.
TEST_F(WriterThreadsTest, ATakenOverWritersLateStoresNeverLeaveReadersNothing)
{
    TrackRecord initial = WriterTrack(0, 3), late = WriterTrack(1, 0), next = WriterTrack(2, 1);
    ASSERT_EQ(SendTrack(FourCC("vply"), &initial), 0);
    WriterThread v = {handler, &late, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, {0}};
    WriterThread d = {handler, &next, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, {0}};
    HANDLE vThread = StartWriterThread(&v), dThread = StartWriterThread(&d);
    WordBreak vStop = {0, 1, 0, nullptr, nullptr, {0}}, dStop = {0, 1, 0, nullptr, nullptr, {0}};
    ASSERT_TRUE(ArmWordBreak(vThread, section + offsetof(SharedSection, spare), &vStop));
    ASSERT_TRUE(ArmWordBreak(dThread, section + kChangeCounterOffset, &dStop));
    const uint32_t pastBound = TakenPastBound();
    SetEvent(v.go);
    ASSERT_EQ(WaitForSingleObject(vStop.stopped, 10000), WAIT_OBJECT_0) << "V never stored into the spare";
    SetEvent(d.go);
    ASSERT_EQ(WaitForSingleObject(dStop.stopped, 10000), WAIT_OBJECT_0) << "D never named a copy";
    EXPECT_EQ(TakenPastBound(), pastBound + 1) << "D took V's lock over past the bound";
    SetEvent(vStop.go);  // V's late stores, then it learns it was overtaken and queues behind D
    Sleep(5);
    ReadTally tally = {};
    const double start = NowMs();
    unsigned long long emptyStates = 0, states = 0;
    while (NowMs() - start < 30) {
        ReadAllKeys(query, &tally);
        emptyStates += QueryNowPlaying(query, "state").empty();
        ++states;
    }
    SetEvent(dStop.go);
    EXPECT_EQ(WaitForSingleObject(dThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(vThread, 10000), WAIT_OBJECT_0);
    DisarmWordBreak(&vStop);
    DisarmWordBreak(&dStop);
    CloseHandle(vThread);
    CloseHandle(dThread);
    CloseHandle(v.go);
    CloseHandle(d.go);
    printf("staged takeover: %llu text reads, %llu empty; %llu states, %llu empty; %llu triples the recipe took, "
           "%llu torn or impossible\n",
           tally.reads, tally.empty, states, emptyStates, tally.triples, tally.torn);
    EXPECT_EQ(tally.empty, 0u) << "every write stored three texts that are not empty";
    EXPECT_EQ(emptyStates, 0u);
    EXPECT_EQ(tally.torn, 0u) << tally.firstTorn;
    EXPECT_GT(tally.triples, 0u);
    EXPECT_EQ(Answers().rfind("mixed", 0), std::string::npos) << Answers();
}

// A writer stopped just after its last store, the counter's swap back to the slots, and taken over past the
// bound by another player's publish: resumed, it finds that a later write came after its own and writes
// again, so the track left is the one whose publish returned last.
TEST_F(WriterThreadsTest, AWriterOvertakenJustAfterItsSwapBackWritesAgain)
{
    TrackRecord stopped = WriterTrack(0, 1), overtaking = WriterTrack(1, 2);
    WriterThread job = {handler, &stopped, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, {0}};
    HANDLE thread = StartWriterThread(&job);
    WordBreak swapBack = {0, 2, 0, nullptr, nullptr, {0}};  // its second store of the counter
    ASSERT_TRUE(ArmWordBreak(thread, section + kChangeCounterOffset, &swapBack));
    SetEvent(job.go);
    ASSERT_EQ(WaitForSingleObject(swapBack.stopped, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Answers(), TrackAnswers(0, 1)) << "its write is whole";
    const uint32_t pastBound = TakenPastBound();
    ASSERT_EQ(SendTrack(FourCC("ctrk"), &overtaking), 0);
    EXPECT_EQ(TakenPastBound(), pastBound + 1);
    EXPECT_EQ(Answers(), TrackAnswers(1, 2));
    SetEvent(swapBack.go);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DisarmWordBreak(&swapBack);
    CloseHandle(thread);
    CloseHandle(job.go);
    EXPECT_EQ(job.writes.load(), 1u);
    EXPECT_EQ(Answers(), TrackAnswers(0, 1)) << "the publish that returned last";
}

// A writer thread writing again and again, each write stalled inside the lock (at its write number) for
// a while under the takeover bound, and another player's publishes meanwhile: waiters queue, so each of
// those publishes waits for the stalls ahead of it, not for the stalling writer to let go of its own
// accord; nobody is taken over who only follows the others (two stalling writers, one after the other,
// make a chain that together passes the bound). At 45 ms a stall and a late look may pass the bound: the
// takeover is then the rule's, and counted.
TEST_F(WriterThreadsTest, WritersThatStallInEachWriteHoldAnotherPlayerOnlyForTheirTurn)
{
    const struct {
        DWORD stallMs;
        int stallers;
        bool takeoverAllowed;
    } cases[] = {{5, 1, false}, {20, 1, false}, {45, 1, true}, {20, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stallers) + " writers stalling " + std::to_string(c.stallMs) + " ms");
        std::atomic<bool> stop = false;
        TrackRecord stalling = WriterTrack(3, 0), mine = WriterTrack(4, 1);
        WriterThread jobs[2] = {{handler, &stalling, &stop, nullptr, 0, {0}}, {handler, &stalling, &stop, nullptr, 0, {0}}};
        WordBreak stalls[2] = {{0, 0, c.stallMs, nullptr, nullptr, {0}}, {0, 0, c.stallMs, nullptr, nullptr, {0}}};
        std::vector<HANDLE> threads;
        for (size_t i = 0; i < size_t(c.stallers); ++i) {
            jobs[i].go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            threads.push_back(StartWriterThread(&jobs[i]));
            ASSERT_TRUE(ArmWordBreak(threads[i], section + offsetof(SharedSection, LastWrite), &stalls[i]));
            SetEvent(jobs[i].go);
        }
        Sleep(100);
        const uint32_t pastBound = TakenPastBound();
        double longestMs = 0, totalMs = 0;
        for (int i = 0; i < 20; ++i) {
            const double start = NowMs();
            ASSERT_EQ(SendTrack(FourCC("ctrk"), &mine), 0);
            const double ms = NowMs() - start;
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            Sleep(DWORD(i % 7));
        }
        const uint32_t takeovers = TakenPastBound() - pastBound;
        stop = true;
        WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
        for (size_t i = 0; i < threads.size(); ++i) {
            DisarmWordBreak(&stalls[i]);
            CloseHandle(threads[i]);
            CloseHandle(jobs[i].go);
        }
        printf("%d writer(s) stalling %lu ms in each write: longest of 20 publishes %.1f ms, mean %.1f ms; %u "
               "taken over past the bound\n",
               c.stallers, c.stallMs, longestMs, totalMs / 20, takeovers);
        EXPECT_LT(longestMs, kPromiseSlack * kWriterTakeoverPromiseMs);
        if (!c.takeoverAllowed) {
            EXPECT_EQ(takeovers, 0u) << "a writer that waited its turn got it";
        }
    }
}

// A lone player frozen in the middle of a write: every reader goes on getting one whole track and the
// state, for as long as it is frozen.
TEST_F(WriterThreadsTest, FrozenLonePlayerLeavesReadersTheLastWholeTrack)
{
    TrackRecord tracks[2] = {WriterTrack(0, 0), WriterTrack(0, 1)};
    ASSERT_EQ(SendTrack(FourCC("vply"), &tracks[1]), 0);
    std::atomic<bool> stop = false;
    WriterThread job = {handler, &tracks[0], &stop, nullptr, 0, {0}};
    DWORD id = 0;
    HANDLE writer = StartWriterThread(&job, &id);
    ASSERT_TRUE(CatchHoldingTheLock(writer, id, true));
    ReadTally tally = {};
    for (int i = 0; i < 20000; ++i)
        ReadAllKeys(query, &tally);
    const std::string state = QueryNowPlaying(query, "state");
    stop = true;
    ResumeThread(writer);
    EXPECT_EQ(WaitForSingleObject(writer, 10000), WAIT_OBJECT_0);
    CloseHandle(writer);
    printf("frozen writer: %llu reads, %llu empty, %llu torn, %llu whole triples\n", tally.reads, tally.empty,
           tally.torn, tally.triples);
    EXPECT_EQ(tally.torn, 0u) << tally.firstTorn;
    EXPECT_EQ(tally.empty, 0u);
    EXPECT_GT(tally.triples, 0u);
    EXPECT_EQ(state, "playing");
}

}  // namespace

namespace {

// The stress test's texts, cycled through out of step: none is empty, so an empty answer is a reader
// that gave up, and those are bounded.
const std::string kTexts[] = {std::string(200, 'A'), std::string(10, 'B'), "C"};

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
    auto query = FindNowPlayingQuery(module);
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
            if (buffer[0] == 0) {
                ++empty;
            } else if (!IsPublishedText(buffer) && torn++ < 3) {
                fprintf(stderr, "torn answer: %s\n", buffer);
            }
        }
    }
    printf("reads %llu torn %llu empty %llu\n", reads, torn, empty);
    return 0;
}

namespace {

struct ReaderReport {
    unsigned long long reads, torn, empty;
};

// One process publishing as fast as it can while two others read: no answer may be torn, and readers
// give up (answer empty) only now and then.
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
    EXPECT_LT(total.empty * 1000, total.reads) << "readers answer empty only when no copy checks out";
    unsigned long long writes = 0;
    EXPECT_EQ(sscanf(written.c_str(), "writes %llu", &writes), 1);
    EXPECT_GT(writes, 1000u) << "the publisher kept writing through the reads";
}

}  // namespace
