// The shared section's layout: three 256-byte slots and three spare copies of them, the state beside
// each copy, the change counter, the write numbers, the writers' lock and queue, the claims and the
// listeners. Another process may be reading, may have died writing, or may still be writing after
// another writer took its lock over, at any moment: every byte lives in a lock-free atomic word.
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
