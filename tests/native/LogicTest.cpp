// The library's plain logic, built natively under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "apps/common/TrackText.h"
#include "library/levels/Levels.h"
#include "library/levels/ReferenceLevels.h"
#include "library/bridge/SharedNowPlaying.h"

namespace {

// Every owner and writer taken for running.
constexpr Liveness kEverythingRuns = {[](const StateOwner&) { return true; }, [](uint64_t) { return true; }};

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

TEST(Levels, ColourTakesBlueFromChannel0AndRedGreenFromChannel1)
{
    const uint8_t levels[2] = {127, 36};
    EXPECT_EQ(LevelColour(levels), 0xFE4848u);
}

struct Section {
    std::unique_ptr<SharedSection> shared = std::make_unique<SharedSection>();

    std::string Ask(const std::string& key)
    {
        char buffer[512];
        memset(buffer, 0x5A, sizeof buffer);
        memcpy(buffer, key.c_str(), key.size() + 1);
        AnswerQuery(shared.get(), buffer, kEverythingRuns);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(&shared->nowPlaying); }
};

TEST(NowPlaying, PublishAnswerAndClear)
{
    Section s;
    EXPECT_EQ(s.Ask("title"), "");
    TrackRecord track = MakeTrackRecord("Song", std::string(254, 'a'), std::string(255, 'b'));
    WriteTrackSlots(s.shared.get(), &track);
    EXPECT_EQ(s.Ask("title"), "Song");
    EXPECT_EQ(s.Ask("artist"), std::string(254, 'a'));
    EXPECT_EQ(s.Ask("album"), std::string(254, 'b'));
    EXPECT_EQ(s.Ask("Title"), "");
    EXPECT_EQ(s.shared->ChangeCounter.load(), 2u);
    EmptyTrackSlots(s.shared.get());
    EXPECT_EQ(s.Ask("artist"), "");
    EXPECT_EQ(s.Bytes()[256 + 2], 'a') << "old characters stay behind the NUL";
    EXPECT_EQ(s.shared->ChangeCounter.load(), 4u);
    AnswerQuery(s.shared.get(), nullptr, kEverythingRuns);
}

TEST(NowPlaying, OddCounterGivesEmptyAnswersUntilTheNextWriteRepairsIt)
{
    Section s;
    TrackRecord track = MakeTrackRecord("One", "Two", "Three");
    WriteTrackSlots(s.shared.get(), &track);
    s.shared->ChangeCounter.store(7);  // a writer died with the counter at 7
    EXPECT_EQ(s.Ask("title"), "");
    TrackRecord next = MakeTrackRecord("Four", "Five", "Six");
    WriteTrackSlots(s.shared.get(), &next);
    EXPECT_EQ(s.shared->ChangeCounter.load(), 10u) << "took over at 9, finished at 10";
    EXPECT_EQ(s.Ask("title"), "Four");
    s.shared->ChangeCounter.store(0xFFFFFFFF);  // wraps to an odd 1 and then 2
    EmptyTrackSlots(s.shared.get());
    EXPECT_EQ(s.shared->ChangeCounter.load(), 2u);
    EXPECT_EQ(s.Ask("album"), "");
}

TEST(NowPlaying, GarbageSlotsAreAnsweredTerminated)
{
    Section s;
    memset(s.Bytes(), 0xE9, 768);
    std::string answer = s.Ask("album");
    EXPECT_EQ(answer, std::string(255, '\xE9'));
}

}  // namespace

namespace {

// The owner that the fake liveness check below takes for a running process.
constexpr StateOwner kLiveOwner = {1234, 0x01D9ABCD12345678ull};

bool OnlyTheLiveOwnerRuns(const StateOwner& owner)
{
    return owner.processId == kLiveOwner.processId && owner.created == kLiveOwner.created;
}

constexpr uint64_t kLiveWriter = 0x0000123400005678ull;

// The live owner and the live writer run; every other process and writer has gone.
constexpr Liveness kOnlyTheLiveOnes = {OnlyTheLiveOwnerRuns, [](uint64_t writer) { return writer == kLiveWriter; }};

std::string AskState(const SharedSection* shared)
{
    char buffer[64] = "state";
    AnswerQuery(shared, buffer, kOnlyTheLiveOnes);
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
        WriteNowPlaying(shared.get(), step.write);
        EXPECT_EQ(AskState(shared.get()), step.state);
        char title[300] = "title";
        AnswerQuery(shared.get(), title, kOnlyTheLiveOnes);
        EXPECT_STREQ(title, step.title);
        EXPECT_EQ(shared->ChangeCounter.load(), counter + 2) << "one write, one change of the counter";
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
        const Liveness asked = {c.runs, [](uint64_t) { return true; }};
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
    AnswerQuery(shared.get(), title, kEverythingRuns);
    EXPECT_STREQ(title, "");
}

// A write that never ends: the state is told from the words as they stand once their writer has died.
TEST(NowPlaying, StateAfterAWriterDiedMidWrite)
{
    const StateOwner gone = {77, 1};
    const struct {
        const char* name;
        uint64_t writer;  // what the lock word names
        StateOwner owner;
        const char* state;
    } cases[] = {
        {"writer and owner gone", 0x0000999900000001ull, gone, "stopped"},
        {"no writer named, owner gone", 0, gone, "stopped"},
        {"writer gone, owner runs: the words as they stand", 0x0000999900000001ull, kLiveOwner, "playing"},
        {"writer still writing, owner gone", kLiveWriter, gone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_unique<SharedSection>();
        TrackRecord track = MakeTrackRecord("T", "A", "L");
        WriteNowPlaying(shared.get(), {TextChange::FromTrack, &track, true, kStatePlaying, c.owner});
        shared->ChangeCounter.fetch_add(1);  // odd, and never made even again
        shared->WritersLock.store(c.writer);
        EXPECT_EQ(AskState(shared.get()), c.state);
        char title[300] = "title";
        AnswerQuery(shared.get(), title, kOnlyTheLiveOnes);
        EXPECT_STREQ(title, "") << "no text is vouched for until the next write";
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
        {"created after the lock: the id came back", kNow - 5, kNow - 4, kNow, false},
        {"a thread 25 days old", kNow - 1, kNow - 25 * kDay, kNow, true},
        {"a thread 60 days old", kNow - 1, kNow - 60 * kDay, kNow, true},
        {"a thread 300 days old, the lock 49.7 days (2^32 ms) on", kNow - 1, kNow - 300 * kDay, kNow + (1ull << 32), true},
        {"the clock set back 10 s since the lock", kNow, kNow - 1000, kNow - 10000, true},
        {"the id came back, the clock set back 10 s", kNow, kNow + 1, kNow - 10000, false},
        {"the lock taken as the 32 bits wrap", (kNow | 0xFFFFFFFFull) - 1, (kNow | 0xFFFFFFFFull) - 2, (kNow | 0xFFFFFFFFull) + 3, true},
        {"the id came back as the 32 bits wrap", (kNow | 0xFFFFFFFFull) - 1, (kNow | 0xFFFFFFFFull) + 2, (kNow | 0xFFFFFFFFull) + 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t name = WritersLockName(0x1234, c.lockedAt);
        EXPECT_EQ(name >> 32, 0x1234u) << "the lock names the thread";
        EXPECT_EQ(LockHolderMayRun(name, c.createdAt, c.askedAt), c.mayRun);
    }
}

}  // namespace
