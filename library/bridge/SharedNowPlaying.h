// The now-playing texts and state: three 256-byte slots and a spare copy of them, the change counter,
// the playback state, and the logic that writes and reads them, no Windows. Another process may be
// reading, may have died writing, or may still be writing after another writer took its lock over, at any
// moment: every byte lives in a lock-free atomic word, and every text and state carries a check value that
// ties it to the write it came from.
#pragma once

#include <atomic>
#include <cstddef>

#include "host/HostRecords.h"

using SlotWord = std::atomic<uint32_t>;
// A word that is not lock-free would be guarded by a mutex private to one process, which would
// silently break the sharing.
static_assert(SlotWord::is_always_lock_free, "slot words must be lock-free");
static_assert(sizeof(SlotWord) == 4, "slot words are 32 bits");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the writers' lock must be lock-free");

constexpr size_t kSlotSize = 256;
constexpr size_t kSlotWords = kSlotSize / sizeof(SlotWord);
constexpr size_t kMaxTextLength = kSlotSize - 2;  // after the length byte, before the NUL

// Slot layout, as bytes in memory: byte 0 the length byte as copied (unused by readers), the text
// from byte 1, its NUL behind it, then whatever longer texts left there before.
struct SharedNowPlaying {
    SlotWord TitleSlot[kSlotWords];
    SlotWord ArtistSlot[kSlotWords];
    SlotWord AlbumSlot[kSlotWords];
};
static_assert(sizeof(SharedNowPlaying) == 768, "three slots of 256 bytes");

// A zeroed section reads as stopped.
enum PlaybackState : uint32_t {
    kStateStopped = 0,
    kStatePlaying = 1,
    kStatePaused = 2,
};

// The process that last set the state, named so that a later process given the same id cannot pass
// for it: its id and its creation time.
struct StateOwner {
    uint32_t processId;
    uint64_t created;  // the system's creation time of that process
};

// What one copy of the texts holds beside them: the state and its owner, and the check value of each
// text and of the state, made from the bytes and the number of the write that stored them.
enum : size_t { kCheckTitle, kCheckArtist, kCheckAlbum, kCheckState, kChecks };
struct CopyState {
    SlotWord State;  // a PlaybackState
    SlotWord OwnerProcess;
    SlotWord OwnerCreatedLow, OwnerCreatedHigh;
    SlotWord Checks[kChecks];
};
static_assert(sizeof(CopyState) == 32, "four words of state, four check values");

// Four copies of the texts and the state: the slots, where a section nobody is writing holds them, and
// three spares in the same layout. Readers get the copy the counter names, which nobody stores into
// while it is named; a writer stores only into a copy it has claimed.
constexpr size_t kCopies = 4;

struct SharedSection {
    SharedNowPlaying nowPlaying;  // copy 0, the slots
    // Four times the number of the write whose texts readers get, plus the copy they get them from.
    // Only a compare-and-swap moves it.
    SlotWord ChangeCounter;
    SlotWord LastWrite;  // the number handed to the last write begun; each write takes the next
    // How often a writer took the lock over: from a holder that had gone, and from one that had held
    // it while the writer waited out the wait bound (still running or not).
    SlotWord TakenFromGone, TakenPastBound;
    // The writers' queue: the next ticket to hand out, and the ticket whose turn it is.
    SlotWord NextTicket, ServingTicket;
    CopyState slotsState;    // beside the slots
    CopyState spareState;    // beside the first spare
    SharedNowPlaying spare;  // copy 1
    // The writers' lock: 0 when free, else the writer holding it (its thread id, and when it took it).
    std::atomic<uint64_t> WritersLock;
    // Readers waiting for the next write ("wait:N"), each in one word: the id of the wake-up event it
    // made (high 32 bits) and when it last listened, in milliseconds of the system's tick count (low 32
    // bits); 0 when unused. A write wakes the fresh ones; an entry not refreshed for kListenerFreshMs is
    // stale, ignored by writers and free for the next listener.
    std::atomic<uint64_t> Listeners[16];
    // For each copy, the writer that may be storing into it (named as the writers' lock names it), 0 for
    // none. A writer that was taken over may go on storing into the copy it claimed: nobody else stores
    // into it or names it until it lets go, or has gone.
    std::atomic<uint64_t> Claims[kCopies];
    CopyState moreStates[2];         // beside copies 2 and 3
    SharedNowPlaying moreSpares[2];  // copies 2 and 3
};
// Tests and tools that look at the section's bytes take the layout from here.
constexpr size_t kChangeCounterOffset = offsetof(SharedSection, ChangeCounter);
static_assert(kChangeCounterOffset == sizeof(SharedNowPlaying), "the counter follows the 768 bytes of slots");
static_assert(offsetof(SharedSection, LastWrite) == 772 && offsetof(SharedSection, TakenFromGone) == 776 &&
                  offsetof(SharedSection, TakenPastBound) == 780 && offsetof(SharedSection, NextTicket) == 784 &&
                  offsetof(SharedSection, ServingTicket) == 788,
              "then the write numbers, the takeovers and the queue");
static_assert(offsetof(SharedSection, slotsState) == 792 && offsetof(SharedSection, spareState) == 824,
              "then the state beside the first two copies");
static_assert(offsetof(SharedSection, spare) == 856, "then the first spare");
static_assert(offsetof(SharedSection, WritersLock) == 1624, "the writers' lock, 8-aligned");
static_assert(offsetof(SharedSection, Listeners) == 1632, "then the listeners, 8-aligned");
static_assert(offsetof(SharedSection, Claims) == 1760 && offsetof(SharedSection, moreStates) == 1792 &&
                  offsetof(SharedSection, moreSpares) == 1856,
              "then the claims and the other two spares");
static_assert(sizeof(SharedSection) == 3392, "the whole section");

// The counter's parts.
constexpr uint32_t WriteOfCounter(uint32_t counter)
{
    return counter >> 2;
}
constexpr size_t CopyOfCounter(uint32_t counter)
{
    return counter & 3;
}
constexpr uint32_t CounterOf(uint32_t write, size_t copy)
{
    return write << 2 | uint32_t(copy);
}
constexpr uint32_t kWriteNumberMask = 0x3FFFFFFFu;  // write numbers wrap within 30 bits; 0 is never handed out

// A writer waits this long at most for the writers' lock before it takes it over from whoever holds it;
// a holder that has gone is taken over at once. The promise made to callers is the second figure: no
// writer, dead or stalled, holds up the next for longer.
constexpr uint32_t kWriterWaitMs = 50;
constexpr uint32_t kWriterTakeoverPromiseMs = 100;

// The check value of a text (its characters, without the length byte or the NUL) or of the state's four
// words, as written by write number write under check kind (kCheckTitle ... kCheckState). A store left
// over from any other write, or a mix of two, matches it only by a 1 in 2^32 chance.
uint32_t CheckValue(const void* bytes, size_t length, uint32_t write, size_t kind);

// How often a reader tries again when the copy the counter names does not check out although the counter
// did not move (bytes no write vouched for: another process wrote them) before it gives the empty text. A
// counter that moves is followed for as long as it moves, up to kReadFollows times.
constexpr int kReadAttempts = 64;
constexpr int kReadFollows = 1 << 20;

// One write: the texts (kept, from a track, or emptied) and, if asked, the state, under one write
// number, so a reader never pairs a state from one write with texts from another.
enum class TextChange { Keep, FromTrack, Empty };
struct NowPlayingWrite {
    TextChange texts;
    const TrackRecord* track;  // for FromTrack; texts longer than 254 lose their tail
    bool setState;
    PlaybackState state;
    StateOwner owner;  // who sets it
    // For a state set while another process that this says still runs owns it, the write changes
    // nothing. With two players, the one that stops, pauses or resumes is not the one whose track shows.
    bool (*otherOwnerRuns)(const StateOwner& owner) = nullptr;
    // The writer, as the writers' lock names it (never 0), and whether the writer a claim names may still
    // store (null: every one may), so that a claim of one that has gone is taken back.
    uint64_t writer = 1;
    bool (*writerRuns)(uint64_t writer) = nullptr;
};

// One attempt at a write. Writers are meant to be serialised by the caller's lock, but a writer whose
// lock was taken over may go on storing: returns true when this write is what readers now get, whole,
// false when another write overtook it, or a late write moved the counter while this one read what it
// keeps (then the caller writes again). Never waits.
bool WriteNowPlaying(SharedSection* shared, const NowPlayingWrite& write);
// The texts from the track, and the empty texts (byte 1 of each slot := NUL); the state as it was.
void WriteTrackSlots(SharedSection* shared, const TrackRecord* track);
void EmptyTrackSlots(SharedSection* shared);

// The writers' lock names its holder by thread id and the moment it took the lock, in milliseconds of
// the system time, in 32 bits. The holder is gone when the thread now wearing that id was created after
// that moment (ids are handed out again, creation times are not). nowMs is the time of the question; the
// lock's moment is taken as the one nearest to it, so the 32 bits wrap harmlessly and a clock set back
// by a little does not make a live holder look dead.
// The clock a writer reads when it takes the lock may lag the one that stamps a thread's creation (Wine's
// shared system time is refreshed every few milliseconds); a thread created up to this long after the lock
// was taken may still be its holder, and is left to the wait bound.
constexpr uint32_t kLockClockSlackMs = 32;
uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs);
bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs);

// The reader's looks outside the section: whether the process that set the state still runs, and, for
// "wait:N", a wait of at most kChangeWaitMs for the write number to move from changes (null: no wait).
struct Liveness {
    bool (*ownerRuns)(const StateOwner& owner);
    void (*waitForChange)(const SharedSection* shared, uint32_t changes) = nullptr;
};

// The write number the "changes" key answers: the number of the write whose texts readers get.
uint32_t ChangesOf(const SharedSection* shared);

// The longest a "wait:N" holds its caller, whatever happens, in milliseconds.
constexpr uint32_t kChangeWaitMs = 100;

// The listener table: claims, refreshes and releases of entries, and which entries a write wakes. Times
// are 32-bit milliseconds of one clock shared by every process (the system's tick count).
constexpr size_t kListeners = sizeof(SharedSection::Listeners) / sizeof(SharedSection::Listeners[0]);
constexpr uint32_t kListenerFreshMs = 500;
static_assert(kChangeWaitMs < kListenerFreshMs, "a listener refreshes its entry long before it goes stale");
// The entry now claimed for id (a free or stale one), or -1 when every entry is fresh and taken.
int ClaimListener(SharedSection* shared, uint32_t id, uint32_t nowMs);
// False when the entry is no longer id's (it went stale and another listener took it).
bool RefreshListener(SharedSection* shared, int entry, uint32_t id, uint32_t nowMs);
void ReleaseListener(SharedSection* shared, int entry, uint32_t id);
// The ids of the fresh entries, into ids (room for kListeners); returns how many.
size_t FreshListeners(const SharedSection* shared, uint32_t nowMs, uint32_t* ids);

// A reading process's memory of the last answer about the state's owner, so that a state read looks
// outside the section at most once every kOwnerLookMs, whatever the number of its threads. Zeroed
// memory is an empty one; any number of threads may use one at once.
constexpr uint32_t kOwnerLookMs = 4;
// The promise made to callers: "state" answers "stopped" no later than this after its owner's process ended.
constexpr uint32_t kStoppedWithinMs = 100;
static_assert(kOwnerLookMs < kStoppedWithinMs, "a remembered verdict is old long before the promise runs out");
// One thread of the process looks at a time: it claims the look for at most kOwnerLookClaimMs, and
// meanwhile the others answer from the verdict before (for the same owner), so that a busy process asks
// the system once per kOwnerLookMs whatever the number of its threads. Each verdict is one word, stored
// whole or not at all: a thread that dies anywhere leaves either verdict, or a claim that runs out.
constexpr uint32_t kOwnerLookClaimMs = 16;
static_assert(kOwnerLookMs + kOwnerLookClaimMs < kStoppedWithinMs / 2,
              "a verdict answered while another thread looks is still young");
struct OwnerVerdict {
    // When it was looked at (the low 32 bits of the reading process's millisecond clock), in the high
    // half; the owner's mark (OwnerMark) in bits 1-31 and whether it ran in bit 0. 0 is none.
    std::atomic<uint64_t> verdict;
    std::atomic<uint64_t> lookClaimedAt;  // 1 + the moment a thread began to look, 0 when none looks
};
// The owner in 31 bits, for the verdict: two owners of the state share a mark by a 1 in 2^31 chance,
// as a store of another write passes for a text's check value by 1 in 2^32.
uint32_t OwnerMark(const StateOwner& owner);
// The owner's verdict as remembered when it is less than kOwnerLookMs old at nowMs (a millisecond
// clock of the reading process), else asked of look, by this thread if no other is looking, and
// remembered.
bool OwnerRunsRemembered(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs,
                         bool (*look)(const StateOwner&));

// Replaces the NUL-terminated key in data with the matching text, or with the empty text when no key
// matches or no copy checked out. "state" answers "playing", "paused" or "stopped" ("stopped" whatever
// the section says once its owner has gone); "changes" answers the number of the write whose texts the
// other keys answer, in decimal; "wait:N" (N in decimal) the same, after waiting with liveness for it to
// differ from N; "player" the id of the process that set the state, in decimal, while it runs. Writes
// the answer, at most 255 characters, and its NUL, nothing else; a null data pointer is left alone.
// Never waits for a writer.
void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness);

// AnswerQuery, telling how many copies were thrown away because they did not check out.
int AnswerQueryCountingRetries(const SharedSection* shared, char* data, const Liveness& liveness);
