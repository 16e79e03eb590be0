// tintbench: each hot path of the library against its floor, measured side by side in one run.
// Every figure is a ratio of medians over repeated batches; absolute times are only context.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/DrawingWindow.h"
#include "harness/ImageSections.h"
#include "apps/common/WinText.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/LibraryFile_win32.h"
#include "apps/common/TrackText.h"
#include "library/levels/Levels.h"
#include "harness/ReferenceLevels.h"
#include "library/bridge/SharedNowPlaying.h"
#include "harness/SlotRule.h"

namespace {

// One line of the report. The ratio is ours over floor, so lower is better, except in
// ContendedFigure, which turns it round. The target is only text to print: nothing here compares
// the ratio with it. A non-empty extra is a note, such as a wrong answer noticed after the timing.
struct Figure {
    std::string name;
    double ratio;
    double ours, floor;  // ns per operation
    std::string target;
    std::string extra;
};

double Now()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Multiplying as double keeps the product from overflowing 64-bit integers. With a 10 MHz
    // counter one tick comes out as 100 ns, so single short operations cannot be timed and callers
    // time whole batches.
    return 1e9 * double(now.QuadPart) / double(frequency.QuadPart);
}

// The clock is read only around the loop, so its cost is spread over all iterations. The loop and
// the call of work are counted, on both sides alike. The index goes to work so that it can
// alternate its input; iterations must not be 0.
template <typename Work>
double NsPerOperation(Work&& work, int iterations)
{
    double start = Now();
    for (int i = 0; i < iterations; ++i)
        work(i);
    return (Now() - start) / iterations;
}

// Takes a copy because it sorts. 31 values give the one at index 15, with 15 on either side; an
// even count would give the upper of the middle two. The list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Alternates batches of the two sides so that drift on the machine falls on both alike.
template <typename Ours, typename Floor>
void Compare(Ours&& ours, Floor&& floor, int iterations, int batches, double* oursNs, double* floorNs)
{
    std::vector<double> a, b;
    // One untimed call of each side first, so that one-time costs such as first page touches stay
    // out of the first batch.
    ours(0);
    floor(0);
    for (int batch = 0; batch < batches; ++batch) {
        if (batch % 2) {  // each side goes first in half the pairs
            b.push_back(NsPerOperation(floor, iterations));
            a.push_back(NsPerOperation(ours, iterations));
        } else {
            a.push_back(NsPerOperation(ours, iterations));
            b.push_back(NsPerOperation(floor, iterations));
        }
    }
    *oursNs = Median(a);
    *floorNs = Median(b);
}

// An empty asm statement that claims to use p and to touch memory. It adds no instruction of its
// own, but the compiler must have finished the writes to the buffer by then and cannot drop a copy
// whose result nobody reads.
inline void KeepMemory(const void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

// The fixed seed gives the same waveform on every run, so figures from different runs measure the
// same input. Each byte is taken from bits 16 to 23 because the low bits of such a generator
// repeat after very short periods.
RenderData VariedFrame()
{
    RenderData frame;
    uint32_t seed = 12345;
    for (auto& channel : frame.waveform)
        for (uint8_t& b : channel) {
            seed = seed * 1103515245 + 12345;
            b = uint8_t(seed >> 16);
        }
    return frame;
}

using Player = PlayerHost;

int32_t Publish(const Player& player, const TrackRecord& track)
{
    TrackMessageRecord record = {&track};
    return SendVisual(&player, FourCC("ctrk"), &record);
}

// The floor is the bare GDI work of filling the window with one colour. That colour is worked out
// once before the timing, so the analysis of the frame is charged to our side only.
Figure FrameFigure(const Player& player, HWND window)
{
    // The 400 by 300 window appears here as 300 then 400, while the RECT below takes 400 then 300:
    // the two structures order their sides differently.
    const HostRect area = {0, 0, 300, 400};
    WindowRecord show = {window, area};
    SendVisual(&player, FourCC("show"), &show);
    RenderData frame = VariedFrame();
    RenderRecord render = {&frame};
    uint8_t levels[2];
    AnalyzeLevels(&frame, levels);
    const COLORREF colour = LevelColour(levels);
    const RECT rect = {0, 0, 400, 300};
    Figure f = {"frame", 0, 0, 0, "<= 1.05", ""};
    Compare([&](int) { SendVisual(&player, FourCC("vrnd"), &render); },
            [&](int) {
                HDC dc = GetDC(window);
                HBRUSH brush = CreateSolidBrush(colour);
                FillRect(dc, &rect, brush);
                DeleteObject(brush);
                ReleaseDC(window, dc);
            },
            200, 31, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    PumpMessages();
    return f;
}

// Both figures time the same analyze work; only the floor changes, from a plain copy of the
// waveform bytes to the reference computation. The frame stays the same throughout, so levels can
// be checked against the reference after the timing.
std::vector<Figure> AnalysisFigures()
{
    RenderData frame = VariedFrame();
    uint8_t levels[2] = {};
    uint8_t copy[sizeof frame.waveform];
    uint8_t reference[2];
    auto analyze = [&](int) {
        AnalyzeLevels(&frame, levels);
        KeepMemory(levels);
    };
    Figure memcpyFigure = {"analysis vs memcpy", 0, 0, 0, "<= 3", ""};
    Compare(
        analyze,
        [&](int) {
            memcpy(copy, frame.waveform, sizeof copy);
            KeepMemory(copy);
        },
        20000, 31, &memcpyFigure.ours, &memcpyFigure.floor);
    memcpyFigure.ratio = memcpyFigure.ours / memcpyFigure.floor;
    ReferenceLevels(&frame, reference);
    memcpyFigure.extra = levels[0] == reference[0] && levels[1] == reference[1]
                             ? ""
                             : "LEVELS DIFFER FROM THE REFERENCE";
    Figure loopFigure = {"analysis vs byte loop", 0, 0, 0, "(context)", ""};
    Compare(
        analyze,
        [&](int) {
            ReferenceLevels(&frame, reference);
            KeepMemory(reference);
        },
        20000, 31, &loopFigure.ours, &loopFigure.floor);
    loopFigure.ratio = loopFigure.ours / loopFigure.floor;
    return {memcpyFigure, loopFigure};
}

// The query side of the query figures: the artist asked for through the export.
void AskArtist(const Player& player, char* buffer)
{
    // The buffer carries the key in and the answer out, so the key has to be written again before
    // each query. That small copy is part of our time.
    strcpy(buffer, "artist");
    player.query(0, 0, buffer, 0, 0, 0);
    KeepMemory(buffer);
}

// The floor is two plain string copies of the same 200 characters. The track is published first so
// that the query has that artist to return; with its terminator it takes 201 of the buffer's 256
// bytes.
Figure QueryFigure(const Player& player)
{
    const std::string artist(200, 'a');
    TrackRecord track = MakeTrackRecord("Title", artist, "Album");
    Publish(player, track);
    char buffer[256], first[256], second[256];
    Figure f = {"query", 0, 0, 0, "<= 1.5", ""};
    Compare(
        [&](int) { AskArtist(player, buffer); },
        [&](int) {
            strcpy(first, artist.c_str());
            KeepMemory(first);
            strcpy(second, first);
            KeepMemory(second);
        },
        20000, 31, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    // Only our side writes buffer, so it still holds the last timed answer.
    if (strcmp(buffer, artist.c_str()) != 0)
        f.extra = "WRONG ANSWER";
    return f;
}

// Reads of one key against reads of the title, through the export, with a track playing (so that the
// state has a live owner to look at): the state must cost at most three title reads.
Figure KeyVersusTitleFigure(const Player& player, const char* key, const char* name, const char* target)
{
    TrackRecord track = MakeTrackRecord(std::string(60, 't'), std::string(40, 'a'), "Album");
    TrackMessageRecord play = {&track};
    SendVisual(&player, FourCC("vply"), &play);
    char buffer[256];
    Figure f = {name, 0, 0, 0, target, ""};
    // Both sides go through this one lambda, so the ratio shows the difference between the keys
    // and not between two ways of calling.
    auto ask = [&](const char* asked) {
        strcpy(buffer, asked);
        player.query(0, 0, buffer, 0, 0, 0);
        KeepMemory(buffer);
    };
    Compare([&](int) { ask(key); }, [&](int) { ask("title"); }, 20000, 31, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    // Asked once more because the last timed batch is the title's: batch 30 is even, so ours runs
    // first and the floor last.
    ask(key);
    f.extra = std::string("answer \"") + buffer + "\"";
    return f;
}

// One job shared by all the threads, which only read it. Each thread keeps its own answer buffer,
// so the threads share no written memory on the bench's side.
struct ParallelReads {
    const Player* player;
    const char* key;
    HANDLE go;
    int reads;
};

DWORD WINAPI ReadInParallel(void* argument)
{
    auto* job = static_cast<ParallelReads*>(argument);
    char buffer[256];
    WaitForSingleObject(job->go, INFINITE);
    for (int i = 0; i < job->reads; ++i) {
        strcpy(buffer, job->key);
        job->player->query(0, 0, buffer, 0, 0, 0);
        KeepMemory(buffer);
    }
    return 0;
}

// Eight threads reading one key at once: ns per read, as each thread sees it (wall time over its reads).
double ParallelNsPerRead(const Player& player, const char* key, int reads)
{
    constexpr int kThreads = 8;
    // A manual-reset event: one SetEvent lets all eight threads through. With an auto-reset event
    // only one would pass and the wait for all of them would never end.
    ParallelReads job = {&player, key, CreateEventW(nullptr, TRUE, FALSE, nullptr), reads};
    HANDLE threads[kThreads];
    for (HANDLE& thread : threads)
        thread = CreateThread(nullptr, 0, ReadInParallel, &job, 0, nullptr);
    // Gives the new threads time to reach their wait, so that starting them is not counted in the
    // reading time.
    Sleep(5);
    const double start = Now();
    SetEvent(job.go);
    // The threads use job, which lives on this stack, so the function must not return before all
    // have finished.
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    // Divided by the reads of one thread, not of all eight: 20000 reads each in 2 ms give 100 ns.
    // Threads that do not hold each other up therefore show about their single-thread figure,
    // given enough processors.
    const double ns = (Now() - start) / reads;
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(job.go);
    return ns;
}

// The state against the title with eight reader threads at once: a state read that serialised the
// threads (a lock, a shared word every read writes) would cost eight times its single-thread figure.
Figure ParallelStateFigure(const Player& player)
{
    TrackRecord track = MakeTrackRecord(std::string(60, 't'), std::string(40, 'a'), "Album");
    TrackMessageRecord play = {&track};
    SendVisual(&player, FourCC("vply"), &play);
    Figure f = {"state vs title, 8 threads", 0, 0, 0, "<= 3", ""};
    std::vector<double> state, title;
    for (int batch = 0; batch < 9; ++batch) {
        state.push_back(ParallelNsPerRead(player, "state", 20000));
        title.push_back(ParallelNsPerRead(player, "title", 20000));
    }
    f.ours = Median(state);
    f.floor = Median(title);
    f.ratio = f.ours / f.floor;
    return f;
}

// One publish of a new track through the handler, against a copy of the 768 bytes of slots it fills.
Figure PublishFigure(const Player& player)
{
    // Two tracks of different text, taken in turn, so that each publish within a batch changes
    // what is stored instead of repeating it.
    TrackRecord tracks[2] = {MakeTrackRecord("One", std::string(200, 'a'), "Album one"),
                             MakeTrackRecord("Two", std::string(150, 'b'), "Album two")};
    uint8_t from[768], to[768];
    memset(from, 'x', sizeof from);
    Figure f = {"publish", 0, 0, 0, "(context)", ""};
    Compare([&](int i) { Publish(player, tracks[i % 2]); },
            [&](int) {
                memcpy(to, from, sizeof to);
                KeepMemory(to);
            },
            2000, 31, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    return f;
}

// Shared between the bench's thread and the listener, hence the atomics. It lives on the stack of
// PublishWithListenerFigure, which waits for the listener to end before leaving the batch.
struct Listening {
    const Player* player;
    std::atomic<bool> stop;
    std::atomic<long long> wakes;
};

// A reader waiting for each next write, as nowplaying --watch does with "wait:N".
DWORD WINAPI ListenForWrites(void* argument)
{
    // The answer to "changes" is the N of the first wait, and the answer to each wait is the N of
    // the next. The key is built in a second array because snprintf must not read from the buffer
    // it writes to.
    auto* listening = static_cast<Listening*>(argument);
    char buffer[256];
    strcpy(buffer, "changes");
    listening->player->query(0, 0, buffer, 0, 0, 0);
    // Looked at only between queries. Whoever sets stop must also cause a write, so that a
    // listener blocked in its wait comes back to this test.
    while (!listening->stop) {
        char key[256];
        snprintf(key, sizeof key, "wait:%s", buffer);
        strcpy(buffer, key);
        listening->player->query(0, 0, buffer, 0, 0, 0);
        ++listening->wakes;
    }
    return 0;
}

// The same publish with a reader waiting on "wait:N", which each write wakes, against the publish with none.
Figure PublishWithListenerFigure(const Player& player)
{
    TrackRecord tracks[2] = {MakeTrackRecord("One", std::string(200, 'a'), "Album one"),
                             MakeTrackRecord("Two", std::string(150, 'b'), "Album two")};
    Figure f = {"publish, one listener", 0, 0, 0, "(context)", ""};
    std::vector<double> with, without;
    for (int batch = 0; batch < 15; ++batch) {
        without.push_back(NsPerOperation([&](int i) { Publish(player, tracks[i % 2]); }, 1000));
        // A fresh listener for each batch, so that the publishes counted in without run while no
        // listener exists.
        Listening listening = {&player, {false}, {0}};
        HANDLE listener = CreateThread(nullptr, 0, ListenForWrites, &listening, 0, nullptr);
        Sleep(5);
        with.push_back(NsPerOperation([&](int i) { Publish(player, tracks[i % 2]); }, 1000));
        // Set before the extra publish, so that the listener woken by that write finds it and
        // ends. In the other order it could see the write first, start another wait and leave the
        // wait for its thread hanging.
        listening.stop = true;
        Publish(player, tracks[0]);
        WaitForSingleObject(listener, INFINITE);
        CloseHandle(listener);
    }
    f.ours = Median(with);
    f.floor = Median(without);
    f.ratio = f.ours / f.floor;
    return f;
}

// The query against the design shared-memory peers often use: the same copy out of shared memory, taken
// under a named mutex. The ratio is ours over theirs: at most 0.1 is ten times faster.
Figure QueryVersusMutexFigure(const Player& player)
{
    const std::string artist(200, 'a');
    TrackRecord track = MakeTrackRecord("Title", artist, "Album");
    Publish(player, track);
    // The process id in the name keeps two benches running at once from sharing, and so contending
    // for, one mutex.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\tintbench-" + std::to_wstring(GetCurrentProcessId())).c_str());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 768, nullptr);
    auto* shared = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 768));
    // Size + 1 copies the terminator too, which the strcpy on the floor side needs: 201 bytes from
    // 256 on, inside the 768 mapped.
    memcpy(shared + 256, artist.c_str(), artist.size() + 1);
    char buffer[256];
    Figure f = {"query vs mutex copy", 0, 0, 0, "<= 0.1", ""};
    Compare(
        [&](int) { AskArtist(player, buffer); },
        [&](int) {
            // No other thread here takes this mutex, so the floor is the cost of an uncontended
            // lock and release plus the copy.
            WaitForSingleObject(mutex, INFINITE);
            strcpy(buffer, shared + 256);
            ReleaseMutex(mutex);
            KeepMemory(buffer);
        },
        20000, 31, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
    CloseHandle(mutex);
    return f;
}

double ReadBatchNs(const Player& player)
{
    char buffer[256];
    return NsPerOperation(
        [&](int i) {
            strcpy(buffer, i % 2 ? "artist" : "title");
            player.query(0, 0, buffer, 0, 0, 0);
            KeepMemory(buffer);
        },
        50000);
}

// The publisher writes while the event is set; batches with and without it alternate.
Figure ContendedFigure(const Player& player)
{
    Figure f = {"contended query", 0, 0, 0, ">= 0.9", ""};
    const std::string eventName = "tintbench-publish-" + std::to_string(GetCurrentProcessId());
    // Manual-reset, so that the publisher's repeated waits all succeed until the event is reset
    // here.
    HANDLE publishing = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ChildProcess publisher = StartSelf("--publisher " + eventName);
    // The publisher prints this only after its plugin has started. If it fails earlier it ends
    // without the line, and the figure carries a note instead of numbers.
    if (ReadChildLine(&publisher) != "ready") {
        f.extra = "NO PUBLISHER";
        return f;
    }
    std::vector<double> with, without;
    double withMs = 0;
    for (int batch = 0; batch < 31; ++batch) {
        SetEvent(publishing);
        // Leaves the publisher time to wake and begin writing; the pause after the reset lets a
        // write already under way finish before the quiet batch.
        Sleep(3);
        double start = Now();
        with.push_back(ReadBatchNs(player));
        withMs += (Now() - start) / 1e6;
        ResetEvent(publishing);
        Sleep(3);
        without.push_back(ReadBatchNs(player));
    }
    // Retries, counted by the same logic on the same mapped slots, with the writer on.
    size_t sectionSize = 0;
    const auto* shared = reinterpret_cast<const SharedSection*>(FindImageSection(player.module, ".shared", &sectionSize));
    if (!shared || sectionSize < sizeof(SharedSection)) {
        f.extra = "NO SHARED SECTION";
        return f;
    }
    long long retries = 0, reads = 0, empty = 0;
    char buffer[256];
    SetEvent(publishing);
    double start = Now();
    // Runs apart from the timed batches, since counting goes through another function than the
    // export. The answer replaces the key here too, so the key is written again for each read.
    for (; reads < 2000000; ++reads) {
        strcpy(buffer, "artist");
        retries += AnswerQueryCountingRetries(shared, buffer, kEveryOwnerRuns);
        empty += buffer[0] == 0;
    }
    withMs += (Now() - start) / 1e6;
    ResetEvent(publishing);
    DWORD exitCode;
    // The publisher prints its count of tracks once its standard input closes, and that text is
    // turned into the number here.
    long long writes = atoll(FinishChild(&publisher, &exitCode).c_str());
    CloseHandle(publishing);
    f.ours = Median(with);
    f.floor = Median(without);
    // Floor over ours, unlike the other figures: 100 ns without the writer and 110 ns with it give
    // 0.909, which meets the target of at least 0.9.
    f.ratio = f.floor / f.ours;  // reads per second with the writer over reads per second without
    char extra[200];
    snprintf(extra, sizeof extra,
             "retries per read %.6f, empty answers %lld of %lld, %lld writes in %.0f ms with the writer on",
             double(retries) / double(reads), empty, reads, writes, withMs);
    f.extra = extra;
    return f;
}

Figure LoadFigure()
{
    const std::wstring ours = LibraryBesideProgram();
    const std::wstring empty = ProgramDirectory() + L"tintbench_empty.dll";
    Figure f = {"load", 0, 0, 0, "<= 1.5", ""};
    bool failed = false;
    // One load and unload. The flag only ever goes from false to true, so one failed load in any
    // batch is enough to mark the figure.
    auto cycle = [&failed](const std::wstring& path) {
        HMODULE module = LoadLibraryW(path.c_str());
        failed |= module == nullptr;
        FreeLibrary(module);
    };
    Compare([&](int) { cycle(ours); }, [&](int) { cycle(empty); }, 50, 21, &f.ours, &f.floor);
    f.ratio = f.ours / f.floor;
    if (failed)
        f.extra = "LOAD FAILED";
    return f;
}

// A track every millisecond while the named event is set, until standard input closes; then the
// number of tracks written.
int RunPublisher(const char* eventName)
{
    Player player;
    std::string error;
    HANDLE publishing = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (!publishing || !StartPlugin(LibraryBesideProgram(), &player, &error))
        return 2;
    TrackRecord tracks[2] = {MakeTrackRecord("One", std::string(200, 'a'), "Album one"),
                             MakeTrackRecord("Two", std::string(150, 'b'), "Album two")};
    // Without the finer timer period Sleep(1) can last a whole default tick, about 15.6 ms, and
    // the writer would publish far less often than intended.
    timeBeginPeriod(1);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    printf("ready\n");
    // Output to a pipe is buffered in full, so without the flush the bench would go on waiting for
    // this line.
    fflush(stdout);
    long long writes = 0;
    DWORD available = 0;
    while (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {  // fails once the bench closes it
        // The wait is limited to 50 ms so that the loop gets back to the pipe test, and notices
        // the bench closing it, even while the event stays unset.
        if (WaitForSingleObject(publishing, 50) != WAIT_OBJECT_0)
            continue;
        Publish(player, tracks[writes % 2]);
        ++writes;
        Sleep(1);
    }
    printf("%lld\n", writes);
    fflush(stdout);
    StopPlugin(&player);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without this, a library that cannot be loaded or a crash could bring up a system dialog and
    // hold an unattended run until someone closes it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The bench starts itself again with this argument for ContendedFigure. The branch comes
    // before the priority change, so the publisher runs at normal priority.
    if (argc >= 3 && strcmp(argv[1], "--publisher") == 0)
        return RunPublisher(argv[2]);
    const bool json = argc >= 2 && strcmp(argv[1], "--json") == 0;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);

    // Loads first, while nothing here holds the library, so that each one maps it afresh.
    Figure load = LoadFigure();
    Player player;
    std::string error;
    if (!StartPlugin(LibraryBesideProgram(), &player, &error) || !player.query) {
        fprintf(stderr, "tintbench: %s\n", error.c_str());
        return 2;
    }
    HWND window = CreateDrawingWindow(400, 300, L"tintbench");
    if (!window) {
        fprintf(stderr, "tintbench: cannot create a window to draw into: %s\n", SystemMessage(GetLastError()).c_str());
        StopPlugin(&player);
        return 2;
    }
    std::vector<Figure> figures;
    figures.push_back(FrameFigure(player, window));
    for (const Figure& f : AnalysisFigures())
        figures.push_back(f);
    figures.push_back(QueryFigure(player));
    figures.push_back(QueryVersusMutexFigure(player));
    figures.push_back(ContendedFigure(player));
    figures.push_back(KeyVersusTitleFigure(player, "state", "state vs title", "<= 3"));
    figures.push_back(ParallelStateFigure(player));
    figures.push_back(KeyVersusTitleFigure(player, "changes", "changes vs title", "(context)"));
    figures.push_back(PublishFigure(player));
    figures.push_back(PublishWithListenerFigure(player));
    // Measured first, listed last.
    figures.push_back(load);

    if (json) {
        printf("[\n");
        for (size_t i = 0; i < figures.size(); ++i) {
            const Figure& f = figures[i];
            printf("  {\"name\": \"%s\", \"ratio\": %.3f, \"ours_ns\": %.1f, \"floor_ns\": %.1f, \"target\": \"%s\", "
                   "\"note\": \"%s\"}%s\n",
                   f.name.c_str(), f.ratio, f.ours, f.floor, f.target.c_str(), f.extra.c_str(),
                   i + 1 < figures.size() ? "," : "");
        }
        printf("]\n");
    } else {
        for (const Figure& f : figures)
            printf("%s: %.3f (ours %.1f ns, floor %.1f ns) target %s%s%s\n", f.name.c_str(), f.ratio, f.ours,
                   f.floor, f.target.c_str(), f.extra.empty() ? "" : "; ", f.extra.c_str());
    }
    DestroyWindow(window);
    StopPlugin(&player);
    // The result is 0 whatever the ratios and notes say; 2 stands for a setup that failed. A
    // script has to judge the figures from the output.
    return 0;
}
