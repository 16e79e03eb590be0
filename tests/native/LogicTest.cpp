// The library's plain logic, built natively under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/TrackText.h"
#include "library/levels/Levels.h"
#include "harness/ReferenceLevels.h"
#include "library/bridge/SharedNowPlaying.h"
#include "harness/SlotRule.h"
#include "tests/native/SectionWrites.h"

namespace {

TEST(Levels, MatchTheStepByStepAnalysisOnRandomFrames)
{
    std::mt19937 random(1234);
    uint8_t levels[2] = {};
    for (int round = 0; round < 20000; ++round) {
        RenderData frame;
        // Mostly near silence with rare loud bytes, zeros and extremes, so the peak lands anywhere.
        int spread = 1 + int(random() % 128);
        for (auto& channel : frame.waveform)
            for (uint8_t& b : channel) {
                unsigned pick = random() % 1000;
                b = pick < 3 ? 0 : pick < 5 ? 255 : pick < 7 ? 1 : uint8_t(128 + int(random() % (2 * spread)) - spread);
            }
        AnalyzeLevels(&frame, levels);
        ASSERT_EQ(levels[0], ReferencePeak(frame.waveform[0])) << "round " << round;
        ASSERT_EQ(levels[1], ReferencePeak(frame.waveform[1])) << "round " << round;
    }
}

TEST(Levels, EveryByteValueAloneInSilence)
{
    uint8_t levels[2] = {};
    for (int value = 0; value < 256; ++value) {
        for (int at : {0, 255, 511}) {
            RenderData frame;
            memset(&frame, 128, sizeof frame);
            frame.waveform[1][at] = uint8_t(value);
            AnalyzeLevels(&frame, levels);
            int expected = value == 0 ? 0 : value > 128 ? value - 128 : 128 - value;
            ASSERT_EQ(levels[1], expected) << "byte " << value << " at " << at;
            ASSERT_EQ(levels[0], 0);
        }
    }
    AnalyzeLevels(nullptr, levels);
    EXPECT_EQ(levels[0] + levels[1], 0);
}

// The colour as 0x00BBGGRR: blue twice channel 0's level, red and green twice channel 1's. The Windows
// tests read their expected pixels from LevelColour, so the rule is stated here.
TEST(Levels, ColourTakesBlueFromChannel0AndRedGreenFromChannel1)
{
    const struct {
        uint8_t levels[2];
        uint32_t colour;
    } cases[] = {
        {{127, 36}, 0xFE4848u}, {{0, 0}, 0x000000u}, {{127, 0}, 0xFE0000u},
        {{0, 127}, 0x00FEFEu},  {{1, 2}, 0x020404u}, {{100, 100}, 0xC8C8C8u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevelColour(c.levels), c.colour) << int(c.levels[0]) << ", " << int(c.levels[1]);
}

struct Section {
    std::unique_ptr<SharedSection> shared = std::make_unique<SharedSection>();

    std::string Ask(const std::string& key, const Liveness& liveness = kEveryOwnerRuns)
    {
        char buffer[512];
        memset(buffer, 0x5A, sizeof buffer);
        memcpy(buffer, key.c_str(), key.size() + 1);
        AnswerQuery(shared.get(), buffer, liveness);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    std::string Triple() { return Ask("title") + " / " + Ask("artist") + " / " + Ask("album"); }

    SlotWord* Slot(bool spare, int key)
    {
        SharedNowPlaying& copy = spare ? shared->spare : shared->nowPlaying;
        return key == 0 ? copy.TitleSlot : key == 1 ? copy.ArtistSlot : copy.AlbumSlot;
    }

    // Puts text (and its NUL) at byte 1 of a slot, word by word, as a store of some writer would.
    void Scribble(bool spare, int key, const std::string& text)
    {
        uint8_t bytes[kSlotSize] = {};
        memcpy(bytes + 1, text.data(), text.size());
        SlotWord* slot = Slot(spare, key);
        for (size_t i = 0; i < (text.size() + 2 + 3) / 4; ++i) {
            uint32_t word;
            memcpy(&word, bytes + 4 * i, 4);
            slot[i].store(word);
        }
    }

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(&shared->nowPlaying); }
};

TEST(NowPlaying, PublishAnswerAndClear)
{
    Section s;
    EXPECT_EQ(s.Ask("title"), "");
    EXPECT_EQ(s.Ask("changes"), "0");
    TrackRecord track = MakeTrackRecord("Song", std::string(254, 'a'), std::string(255, 'b'));
    WriteTrackSlots(s.shared.get(), &track);
    EXPECT_EQ(s.Ask("title"), "Song");
    EXPECT_EQ(s.Ask("artist"), std::string(254, 'a'));
    EXPECT_EQ(s.Ask("album"), std::string(254, 'b'));
    EXPECT_EQ(s.Ask("Title"), "");
    EXPECT_EQ(s.Ask("changes"), "1");
    EXPECT_EQ(s.shared->ChangeCounter.load(), CounterOf(1, 0)) << "write 1, in the slots";
    EmptyTrackSlots(s.shared.get());
    EXPECT_EQ(s.Ask("artist"), "");
    EXPECT_EQ(s.Bytes()[256 + 2], 'a') << "old characters stay behind the NUL";
    EXPECT_EQ(s.shared->ChangeCounter.load(), CounterOf(2, 0));
    EXPECT_EQ(s.Ask("changes"), "2");
    EXPECT_EQ(s.Ask("changes "), "") << "matched exactly, as every key";
    AnswerQuery(s.shared.get(), nullptr, kEveryOwnerRuns);
}

// Wherever a writer stops (preempted, suspended, killed), and whatever stores a writer that was taken over
// makes late, a reader gets one whole track or, when no copy of the texts checks out, the empty text:
// never a mix. Each case leaves the section as such a writer would; "One" was written first, then "Two".
TEST(NowPlaying, AStoppedOrLateWriterNeverLeavesAMixThatChecksOut)
{
    const std::string one = "One / One artist / One album", two = "Two / Two artist / Two album";
    const struct {
        const char* name;
        void (*leave)(Section& s);  // what the stopped or late writer left
        std::string expected;       // the three answers
    } cases[] = {
        {"both copies whole", [](Section&) {}, two},
        {"stopped while filling the spare: readers are on the slots",
         [](Section& s) { s.Scribble(true, 0, "Three, half"); }, two},
        {"stopped after pointing readers at the spare, while filling the slots",
         [](Section& s) {
             s.shared->ChangeCounter.fetch_or(1);
             s.Scribble(false, 0, "Three, half");
             s.Scribble(false, 1, "Three artist, half");
         },
         two},
        {"a late store into the slots' title: the spare answers it",
         [](Section& s) { s.Scribble(false, 0, "One, late"); }, two},
        {"the same from a writer taken over past the bound, which the next writer makes sure of",
         [](Section& s) {
             s.shared->TakenPastBound.store(1);
             s.Scribble(false, 0, "One, late");
         },
         two},
        {"a late store of a whole earlier title into the slots",
         [](Section& s) { s.Scribble(false, 0, "One"); }, two},
        {"late stores into both copies' title: no title, the rest whole",
         [](Section& s) {
             s.Scribble(false, 0, "Twone");
             s.Scribble(true, 0, "Owne");
         },
         " / Two artist / Two album"},
        {"a whole earlier track and its check values stored late into both copies",
         [](Section& s) {
             for (bool spare : {false, true}) {
                 CopyState& state = spare ? s.shared->spareState : s.shared->slotsState;
                 s.Scribble(spare, 0, "One");
                 state.Checks[kCheckTitle].store(CheckValue("One", 3, 1, kCheckTitle));
             }
         },
         " / Two artist / Two album"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        TrackRecord first = MakeTrackRecord("One", "One artist", "One album");
        TrackRecord second = MakeTrackRecord("Two", "Two artist", "Two album");
        WriteTrackSlots(s.shared.get(), &first);
        WriteTrackSlots(s.shared.get(), &second);
        ASSERT_EQ(s.Triple(), two);
        c.leave(s);
        EXPECT_EQ(s.Triple(), c.expected);
        EXPECT_EQ(s.Ask("changes"), "2") << "nothing moved the counter to another write";
        // The next write leaves one whole track, whatever it found.
        TrackRecord third = MakeTrackRecord("Three", "Three artist", "Three album");
        EXPECT_TRUE(WriteNowPlaying(s.shared.get(), {TextChange::FromTrack, &third, false, kStateStopped, {}}));
        EXPECT_EQ(s.Triple(), "Three / Three artist / Three album");
        EXPECT_EQ(CopyOfCounter(s.shared->ChangeCounter.load()), 0u) << "readers back on the slots";
    }
}

// The counter's write number tells a caller that the three texts it read between two looks are one track.
TEST(NowPlaying, ChangesTellsWhetherThreeReadsAreOneTrack)
{
    Section s;
    TrackRecord first = MakeTrackRecord("One", "One artist", "One album");
    TrackRecord second = MakeTrackRecord("Two", "Two artist", "Two album");
    WriteTrackSlots(s.shared.get(), &first);
    const std::string before = s.Ask("changes");
    const std::string title = s.Ask("title");
    WriteTrackSlots(s.shared.get(), &second);  // between the reads of two keys
    const std::string artist = s.Ask("artist");
    EXPECT_EQ(title + " / " + artist, "One / Two artist") << "the mix the recipe must catch";
    EXPECT_NE(s.Ask("changes"), before);
    const std::string again = s.Ask("changes");
    EXPECT_EQ(s.Triple(), "Two / Two artist / Two album");
    EXPECT_EQ(s.Ask("changes"), again);
    s.shared->ChangeCounter.store(CounterOf(kWriteNumberMask, 0));  // the largest write number there is
    s.shared->LastWrite.store(kWriteNumberMask);                      // and the next write
    WriteTrackSlots(s.shared.get(), &first);
    EXPECT_EQ(s.Ask("changes"), "1") << "0 is never handed out";
    EXPECT_EQ(s.Triple(), "One / One artist / One album");
}

TEST(NowPlaying, GarbageSlotsAreAnsweredTerminatedWhenTheyCheckOut)
{
    Section s;
    memset(s.Bytes(), 0xE9, 768);
    s.shared->ChangeCounter.store(CounterOf(5, 0));
    EXPECT_EQ(s.Ask("album"), "") << "bytes no write vouched for";
    const std::string garbage(255, '\xE9');  // no NUL inside the slot at all
    s.shared->slotsState.Checks[kCheckAlbum].store(CheckValue(garbage.data(), garbage.size(), 5, kCheckAlbum));
    EXPECT_EQ(s.Ask("album"), garbage);
}

}  // namespace

namespace {

// The owner that the fake liveness check below takes for a running process.
constexpr StateOwner kLiveOwner = {1234, 0x01D9ABCD12345678ull};

bool OnlyTheLiveOwnerRuns(const StateOwner& owner)
{
    return owner.processId == kLiveOwner.processId && owner.created == kLiveOwner.created;
}

// The live owner runs; every other process has gone.
constexpr Liveness kOnlyTheLiveOne = {OnlyTheLiveOwnerRuns};

std::string AskState(const SharedSection* shared)
{
    char buffer[64] = "state";
    AnswerQuery(shared, buffer, kOnlyTheLiveOne);
    return buffer;
}

TEST(NowPlaying, StateFollowsItsWritesAndItsOwner)
{
    auto shared = std::make_unique<SharedSection>();
    EXPECT_EQ(AskState(shared.get()), "stopped") << "a zeroed section";
    TrackRecord track = MakeTrackRecord("T", "A", "L");
    const StateOwner reused = {kLiveOwner.processId, kLiveOwner.created + 1};  // same id, a later process
    const struct {
        const char* name;
        NowPlayingWrite write;
        const char* state;
        const char* title;
    } steps[] = {
        {"play a track", {TextChange::FromTrack, &track, true, kStatePlaying, kLiveOwner}, "playing", "T"},
        {"pause", {TextChange::Keep, nullptr, true, kStatePaused, kLiveOwner}, "paused", "T"},
        {"texts only", {TextChange::Empty, nullptr, false, kStateStopped, {}}, "paused", ""},
        {"play, by a process that has gone", {TextChange::FromTrack, &track, true, kStatePlaying, reused}, "stopped", "T"},
        {"pause, by a process that has gone", {TextChange::Keep, nullptr, true, kStatePaused, {99, 5}}, "stopped", "T"},
        {"play again", {TextChange::Keep, nullptr, true, kStatePlaying, kLiveOwner}, "playing", "T"},
        {"a state no writer sets", {TextChange::Keep, nullptr, true, PlaybackState(7), kLiveOwner}, "stopped", "T"},
        {"stop", {TextChange::Empty, nullptr, true, kStateStopped, kLiveOwner}, "stopped", ""},
    };
    uint32_t counter = shared->ChangeCounter.load();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(WriteNowPlaying(shared.get(), step.write));
        EXPECT_EQ(AskState(shared.get()), step.state);
        char title[300] = "title";
        AnswerQuery(shared.get(), title, kOnlyTheLiveOne);
        EXPECT_STREQ(title, step.title);
        EXPECT_EQ(shared->ChangeCounter.load(), counter + CounterOf(1, 0)) << "one write, the next write number";
        counter = shared->ChangeCounter.load();
    }
}

// Two players: a stop leaves the track showing alone when another running process announced it, and
// clears it when the stopping process did, or when the one that did has gone.
TEST(NowPlaying, AStopFromAnotherPlayerLeavesTheShowingTrack)
{
    const StateOwner a = {101, 1}, b = {202, 2};
    auto onlyBRuns = [](const StateOwner& owner) { return owner.processId == 202 && owner.created == 2; };
    auto nobodyRuns = [](const StateOwner&) { return false; };
    const struct {
        const char* name;
        StateOwner showing, stopping;
        bool (*runs)(const StateOwner&);
        const char* state;
        const char* title;
    } cases[] = {
        {"B shows and runs, A stops", b, a, onlyBRuns, "playing", "B's"},
        {"B shows, B stops", b, b, onlyBRuns, "stopped", ""},
        {"A shows but has gone, B stops", a, b, nobodyRuns, "stopped", ""},
        {"the same id, a later process: not the showing one", {202, 3}, b, onlyBRuns, "stopped", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_unique<SharedSection>();
        TrackRecord track = MakeTrackRecord("B's", "Band", "");
        WriteNowPlaying(shared.get(), {TextChange::FromTrack, &track, true, kStatePlaying, c.showing});
        NowPlayingWrite stop = {TextChange::Empty, nullptr, true, kStateStopped, c.stopping};
        stop.otherOwnerRuns = c.runs;
        EXPECT_TRUE(WriteNowPlaying(shared.get(), stop));
        const Liveness asked = {c.runs};
        char state[300] = "state", title[300] = "title";
        AnswerQuery(shared.get(), state, asked);
        AnswerQuery(shared.get(), title, asked);
        EXPECT_STREQ(state, c.state);
        EXPECT_STREQ(title, c.title);
    }
    // Without the rule (a stop that is not a player's), the stop clears whatever shows.
    auto shared = std::make_unique<SharedSection>();
    TrackRecord track = MakeTrackRecord("B's", "Band", "");
    WriteNowPlaying(shared.get(), {TextChange::FromTrack, &track, true, kStatePlaying, b});
    WriteNowPlaying(shared.get(), {TextChange::Empty, nullptr, true, kStateStopped, a});
    char title[300] = "title";
    AnswerQuery(shared.get(), title, kEveryOwnerRuns);
    EXPECT_STREQ(title, "");
}

// A writer stopped halfway leaves readers the state of the last whole write; a state that no copy vouches
// for is not guessed at.
TEST(NowPlaying, StateWhileAWriteNeverEnds)
{
    const StateOwner gone = {77, 1};
    const struct {
        const char* name;
        StateOwner owner;
        bool spoilBoth;  // late stores into the state of both copies
        const char* state;
    } cases[] = {
        {"owner runs", kLiveOwner, false, "playing"},
        {"owner gone", gone, false, "stopped"},
        {"neither copy checks out", kLiveOwner, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_unique<SharedSection>();
        TrackRecord track = MakeTrackRecord("T", "A", "L");
        WriteNowPlaying(shared.get(), {TextChange::FromTrack, &track, true, kStatePlaying, c.owner});
        shared->ChangeCounter.fetch_add(1);  // readers on the spare, and never back on the slots
        shared->slotsState.State.store(kStatePaused);  // the stopped writer's store
        if (c.spoilBoth)
            shared->spareState.State.store(kStatePaused);
        EXPECT_EQ(AskState(shared.get()), c.state);
        char title[300] = "title";
        AnswerQuery(shared.get(), title, kOnlyTheLiveOne);
        EXPECT_STREQ(title, "T") << "the spare's texts are whole";
    }
}

// The owner is looked at once per kOwnerLookMs at most, and again whenever the owner changes.
TEST(NowPlaying, OwnerVerdictIsRememberedForAFewMilliseconds)
{
    static int looks;
    static bool running;
    auto look = [](const StateOwner&) {
        ++looks;
        return running;
    };
    OwnerVerdict verdict = {};
    const StateOwner other = {kLiveOwner.processId, kLiveOwner.created + 1};
    const struct {
        const char* name;
        StateOwner owner;
        uint64_t nowMs;
        bool running;  // what a look would find
        bool runs;     // the answer
        int looks;     // looks so far
    } steps[] = {
        {"first question", kLiveOwner, 1000, true, true, 1},
        {"at once again", kLiveOwner, 1000, false, true, 1},
        {"just before the look is old", kLiveOwner, 1000 + kOwnerLookMs - 1, false, true, 1},
        {"old", kLiveOwner, 1000 + kOwnerLookMs, false, false, 2},
        {"another owner, at once", other, 1000 + kOwnerLookMs, true, true, 3},
        {"the first owner again", kLiveOwner, 1000 + kOwnerLookMs, false, false, 4},
        {"a clock that went back", kLiveOwner, 900, true, true, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        running = step.running;
        EXPECT_EQ(OwnerRunsRemembered(&verdict, step.owner, step.nowMs, look), step.runs);
        EXPECT_EQ(looks, step.looks);
    }
}

}  // namespace

namespace {

// Who may still hold the writers' lock: a thread created no later than the lock was taken. Times in ms.
TEST(WritersLock, HolderIsTheThreadCreatedBeforeTheLockWasTaken)
{
    constexpr uint64_t kDay = 24ull * 3600 * 1000;
    constexpr uint64_t kNow = 13'400'000'000'000ull;  // ms since 1601: a day in 2025
    const struct {
        const char* name;
        uint64_t lockedAt, createdAt, askedAt;
        bool mayRun;
    } cases[] = {
        {"created just before the lock", kNow - 5, kNow - 6, kNow, true},
        {"created in the same millisecond", kNow - 5, kNow - 5, kNow, true},
        {"created just after the lock, within the clocks' slack", kNow - 50, kNow - 50 + kLockClockSlackMs, kNow, true},
        {"created after the lock and the slack: the id came back", kNow - 50, kNow - 49 + kLockClockSlackMs, kNow, false},
        {"a thread 25 days old", kNow - 1, kNow - 25 * kDay, kNow, true},
        {"a thread 60 days old", kNow - 1, kNow - 60 * kDay, kNow, true},
        {"a thread 300 days old, the lock 49.7 days (2^32 ms) on", kNow - 1, kNow - 300 * kDay, kNow + (1ull << 32), true},
        {"the clock set back 10 s since the lock", kNow, kNow - 1000, kNow - 10000, true},
        {"the id came back, the clock set back 10 s", kNow, kNow + 1 + kLockClockSlackMs, kNow - 10000, false},
        {"the lock taken as the 32 bits wrap", (kNow | 0xFFFFFFFFull) - 1, (kNow | 0xFFFFFFFFull) - 2, (kNow | 0xFFFFFFFFull) + 3, true},
        {"the id came back as the 32 bits wrap", (kNow | 0xFFFFFFFFull) - 1, (kNow | 0xFFFFFFFFull) + 2 + kLockClockSlackMs, (kNow | 0xFFFFFFFFull) + 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t name = WritersLockName(0x1234, c.lockedAt);
        EXPECT_EQ(name >> 32, 0x1234u) << "the lock names the thread";
        EXPECT_EQ(LockHolderMayRun(name, c.createdAt, c.askedAt), c.mayRun);
    }
}

}  // namespace

namespace {

// "wait:N" answers the write number, waiting only while it is N; a key that is not "wait:" and one to ten
// digits within 32 bits is no key. "player" names the state's owner while it runs.
TEST(NowPlaying, WaitAndPlayerKeys)
{
    static int waits;
    static uint32_t waitedFor;
    static SharedSection* writeDuringWait;
    static bool ownerRuns;
    Liveness liveness = {[](const StateOwner&) { return ownerRuns; },
                         [](const SharedSection*, uint32_t changes) {
                             ++waits;
                             waitedFor = changes;
                             if (writeDuringWait)
                                 WriteNowPlaying(writeDuringWait, {TextChange::Empty, nullptr, false, kStateStopped, {}});
                         }};
    Section s;
    EXPECT_EQ(s.Ask("player", liveness), "") << "nothing set the state";
    TrackRecord track = MakeTrackRecord("T", "A", "L");
    WriteNowPlaying(s.shared.get(), {TextChange::FromTrack, &track, true, kStatePlaying, kLiveOwner});  // write 1
    const struct {
        const char* key;
        bool writes;    // a write comes during the wait
        bool runs;      // the state's owner runs
        const char* answer;
        int waits;
    } cases[] = {
        {"wait:1", false, true, "1", 1},
        {"wait:1", true, true, "2", 1},
        {"wait:1", false, true, "2", 0},  // it differs already: no wait
        {"wait:0", false, true, "2", 0},
        {"wait:2", false, true, "2", 1},
        {"wait:00002", false, true, "2", 1},
        {"wait:4294967295", false, true, "2", 0},
        {"wait:4294967296", false, true, "", 0},
        {"wait:12345678901", false, true, "", 0},
        {"wait:", false, true, "", 0},
        {"wait:2 ", false, true, "", 0},
        {"wait:-2", false, true, "", 0},
        {"wait:0x2", false, true, "", 0},
        {"Wait:2", false, true, "", 0},
        {"player", false, true, "1234", 0},
        {"player", false, false, "", 0},
        {"player ", false, true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        waits = 0;
        ownerRuns = c.runs;
        writeDuringWait = c.writes ? s.shared.get() : nullptr;
        EXPECT_EQ(s.Ask(c.key, liveness), c.answer);
        EXPECT_EQ(waits, c.waits);
        if (c.waits)
            EXPECT_EQ(waitedFor, strtoul(c.key + 5, nullptr, 10)) << "waited for the number it was given";
    }
    EXPECT_EQ(s.Ask("wait:2"), "2") << "without a wait of its own, at once";
    // A write of the texts alone keeps the state's owner; a stopped state still names it.
    ownerRuns = true;
    WriteNowPlaying(s.shared.get(), {TextChange::Empty, nullptr, true, kStateStopped, {4321, 9}});
    EXPECT_EQ(s.Ask("player", liveness), "4321");
    WriteNowPlaying(s.shared.get(), {TextChange::FromTrack, &track, false, kStateStopped, {}});
    EXPECT_EQ(s.Ask("player", liveness), "4321");
}

// The listener table: a claim takes a free or stale entry, a refresh keeps only one's own, a write wakes
// only fresh entries, and a full table of fresh entries is refused rather than stolen.
TEST(NowPlaying, ListenerEntriesGoStaleAndAreTakenAgain)
{
    Section s;
    SharedSection* shared = s.shared.get();
    const uint32_t t = 0xFFFFFF00u;  // the tick count wraps during the test
    uint32_t ids[kListeners];
    EXPECT_EQ(FreshListeners(shared, t, ids), 0u);
    const int first = ClaimListener(shared, 7, t);
    ASSERT_GE(first, 0);
    EXPECT_EQ(FreshListeners(shared, t + kListenerFreshMs - 1, ids), 1u);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_TRUE(RefreshListener(shared, first, 7, t + 400));
    EXPECT_EQ(FreshListeners(shared, t + 400 + kListenerFreshMs - 1, ids), 1u) << "refreshed across the wrap";
    EXPECT_EQ(FreshListeners(shared, t + 400 + kListenerFreshMs, ids), 0u) << "stale: skipped by writers";
    EXPECT_FALSE(RefreshListener(shared, first, 8, t + 400)) << "not its entry";
    // Stale, it is the next listener's; the first one's refresh and release then leave it alone.
    const int second = ClaimListener(shared, 9, t + 400 + kListenerFreshMs);
    EXPECT_EQ(second, first);
    const uint32_t later = t + 400 + kListenerFreshMs + 100;  // the second listener's entry still fresh
    EXPECT_FALSE(RefreshListener(shared, first, 7, later));
    ReleaseListener(shared, first, 7);
    EXPECT_EQ(FreshListeners(shared, later, ids), 1u);
    EXPECT_EQ(ids[0], 9u);
    ReleaseListener(shared, second, 9);
    EXPECT_EQ(FreshListeners(shared, later, ids), 0u);
    for (uint32_t id = 1; id <= kListeners; ++id)
        ASSERT_GE(ClaimListener(shared, id, t), 0);
    EXPECT_EQ(ClaimListener(shared, 99, t + 1), -1) << "every entry fresh and taken";
    EXPECT_EQ(FreshListeners(shared, t + 1, ids), kListeners);
}

}  // namespace

namespace {

// One thread of a process looks at the owner at a time; the others answer from the verdict before. A
// thread that dies in the middle of its look leaves a claim that runs out, and nothing else: meanwhile the
// others answer as before, without a look of their own.
TEST(NowPlaying, OneThreadLooksAtTheOwnerAtATimeAndADeadOneSlowsNobody)
{
    static std::atomic<int> looks, looking, mostAtOnce;
    auto look = [](const StateOwner&) {
        ++looks;
        const int now = ++looking;
        for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --looking;
        return true;
    };
    const StateOwner owner = {1234, 5};
    OwnerVerdict verdict = {};
    EXPECT_TRUE(OwnerRunsRemembered(&verdict, owner, 1000, look));
    EXPECT_EQ(looks, 1);
    const uint64_t deadLookAt = 1000 + kOwnerLookMs;
    verdict.lookClaimedAt = deadLookAt + 1;  // as a thread that began to look there, and died, leaves it
    for (uint64_t t = deadLookAt; t < deadLookAt + kOwnerLookClaimMs; ++t)
        EXPECT_TRUE(OwnerRunsRemembered(&verdict, owner, t, look)) << "at " << t;
    EXPECT_EQ(looks, 1) << "nobody looked while the dead thread's claim held";
    EXPECT_TRUE(OwnerRunsRemembered(&verdict, owner, deadLookAt + kOwnerLookClaimMs, look));
    EXPECT_EQ(looks, 2) << "the claim ran out: one looked again";
    EXPECT_EQ(verdict.lookClaimedAt.load(), 0u);

    // Eight threads asking for 200 ms of a real clock, once a verdict is known: never two looks at once.
    OwnerRunsRemembered(&verdict, owner, 5000, look);
    looks = 0;
    const auto start = std::chrono::steady_clock::now();
    auto nowMs = [&] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) + 5000;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (nowMs() < 5200)
                OwnerRunsRemembered(&verdict, owner, nowMs(), look);
        });
    for (std::thread& thread : threads)
        thread.join();
    printf("8 threads, 200 ms: %d looks, at most %d at once\n", looks.load(), mostAtOnce.load());
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_GT(looks, 0);
}

}  // namespace
