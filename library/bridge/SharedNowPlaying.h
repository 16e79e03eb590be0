// The now-playing texts and state: three 256-byte slots, a change counter and the playback state, and
// the logic that writes and reads them, no Windows. Another process may be reading (or may have died
// writing) at any moment, so every byte lives in a lock-free atomic word and readers check the counter
// around a copy.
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

struct SharedSection {
    SharedNowPlaying nowPlaying;
    // Odd while a write is under way, moved on by two with each write; guards everything below but
    // WritersLock.
    SlotWord ChangeCounter;
    SlotWord State;  // a PlaybackState
    SlotWord StateOwnerProcess;
    SlotWord StateOwnerCreatedLow, StateOwnerCreatedHigh;
    uint32_t reserved;
    // The writers' lock: 0 when free, else the writer holding it (its thread id, and when it took it).
    std::atomic<uint64_t> WritersLock;
};
// Tests and tools that look at the section's bytes take the layout from here.
constexpr size_t kChangeCounterOffset = offsetof(SharedSection, ChangeCounter);
static_assert(kChangeCounterOffset == sizeof(SharedNowPlaying), "the counter follows the 768 bytes of slots");
static_assert(offsetof(SharedSection, State) == 772, "then the state");
static_assert(offsetof(SharedSection, StateOwnerProcess) == 776 && offsetof(SharedSection, StateOwnerCreatedLow) == 780 &&
                  offsetof(SharedSection, StateOwnerCreatedHigh) == 784,
              "then who set it");
static_assert(offsetof(SharedSection, WritersLock) == 792, "the writers' lock, 8-aligned");
static_assert(sizeof(SharedSection) == 800, "the whole section");

// How often a reader tries for a copy that no write overlapped before it gives the empty text.
constexpr int kReadAttempts = 64;

// One write: the texts (kept, from a track, or emptied) and, if asked, the state, under one change of
// the counter, so a reader never pairs a state from one write with texts from another.
enum class TextChange { Keep, FromTrack, Empty };
struct NowPlayingWrite {
    TextChange texts;
    const TrackRecord* track;  // for FromTrack; texts longer than 254 lose their tail
    bool setState;
    PlaybackState state;
    StateOwner owner;  // who sets it
    // For a stop: when the state belongs to another process that this says still runs, the write
    // changes nothing. With two players, the one that stops is not the one whose track is showing.
    bool (*otherOwnerRuns)(const StateOwner& owner) = nullptr;
};

// Writers must be serialised by the caller; a write left unfinished by a dead writer is taken over.
// Returns false when another writer took this one over before it ended (a lock taken from a writer
// thought dead, or not had at all): what it stored may then be mixed with that writer's, and the caller
// writes again.
bool WriteNowPlaying(SharedSection* shared, const NowPlayingWrite& write);
// The texts from the track, and the empty texts (byte 1 of each slot := NUL); the state as it was.
void WriteTrackSlots(SharedSection* shared, const TrackRecord* track);
void EmptyTrackSlots(SharedSection* shared);

// The writers' lock names its holder by thread id and the moment it took the lock, in milliseconds of
// the system time, in 32 bits. The holder is gone when the thread now wearing that id was created after
// that moment (ids are handed out again, creation times are not). nowMs is the time of the question; the
// lock's moment is taken as the one nearest to it, so the 32 bits wrap harmlessly and a clock set back
// by a little does not make a live holder look dead.
uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs);
bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs);

// The reader's only looks outside the section: whether the process that set the state still runs, and
// whether the writer a lock word names (never 0) still can.
struct Liveness {
    bool (*ownerRuns)(const StateOwner& owner);
    bool (*writerRuns)(uint64_t writer);
};

// Replaces the NUL-terminated key in data with the matching text, or with the empty text when no
// key matches or no consistent copy could be had. "state" answers "playing", "paused" or "stopped":
// "stopped" whatever the section says once its owner has gone, and also when a writer died mid-write
// (the texts then answer empty until the next write repairs them) and the owner has gone too. Writes
// the answer, at most 255 characters, and its NUL, nothing else; a null data pointer is left alone.
// Never waits for a writer.
void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness);

// AnswerQuery, telling how many copies were thrown away for a write that overlapped them.
int AnswerQueryCountingRetries(const SharedSection* shared, char* data, const Liveness& liveness);
