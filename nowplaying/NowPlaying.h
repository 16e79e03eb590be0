// The now-playing texts: three 256-byte slots and a change counter, and the logic that writes and
// reads them, no Windows. Another process may be reading (or may have died writing) at any moment,
// so every byte lives in a lock-free 32-bit atomic word and readers check the counter around a copy.
#pragma once

#include <atomic>

#include <cstddef>

#include "host/HostRecords.h"

using SlotWord = std::atomic<uint32_t>;
// A word that is not lock-free would be guarded by a mutex private to one process, which would
// silently break the sharing.
static_assert(SlotWord::is_always_lock_free, "slot words must be lock-free");
static_assert(sizeof(SlotWord) == 4, "slot words are 32 bits");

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

struct SharedSection {
    SharedNowPlaying nowPlaying;
    // Odd while a write is under way, moved on by two with each write.
    std::atomic<uint32_t> ChangeCounter;
};
// Tests and tools that look at the section's bytes take the layout from here.
constexpr size_t kChangeCounterOffset = offsetof(SharedSection, ChangeCounter);
static_assert(kChangeCounterOffset == sizeof(SharedNowPlaying), "the counter follows the 768 bytes of slots");
static_assert(sizeof(SharedSection) == 772, "the slots, then the counter");

// How often a reader tries for a copy that no write overlapped before it gives the empty text.
constexpr int kReadAttempts = 64;

// Copies the track's title, artist and album into the slots; texts longer than 254 lose their tail.
// Writers must be serialised by the caller; a write left unfinished by a dead writer is taken over.
void WriteTrackSlots(SharedSection* shared, const TrackRecord* track);

// Empties the three texts (byte 1 of each slot := NUL). Serialised as WriteTrackSlots.
void EmptyTrackSlots(SharedSection* shared);

// Replaces the NUL-terminated key in data with the matching text, or with the empty text when no
// key matches or no consistent copy could be had. Writes the answer, at most 255 characters, and
// its NUL, nothing else; a null data pointer is left alone. Never waits for a writer.
void AnswerQuery(const SharedSection* shared, char* data);

// AnswerQuery, telling how many copies were thrown away for a write that overlapped them.
int AnswerQueryCountingRetries(const SharedSection* shared, char* data);
