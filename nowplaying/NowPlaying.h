// The now-playing texts: three 256-byte slots and the logic that writes and reads them, no Windows.
#pragma once

#include "../host/HostRecords.h"

constexpr size_t kSlotSize = 256;
constexpr size_t kMaxTextLength = kSlotSize - 2;  // after the length byte, before the NUL

// Slot layout: byte 0 the length byte as copied (unused by readers), the text from byte 1, its NUL
// behind it, then whatever longer texts left there before.
struct SharedNowPlaying {
    uint8_t TitleSlot[kSlotSize];
    uint8_t ArtistSlot[kSlotSize];
    uint8_t AlbumSlot[kSlotSize];
};
static_assert(sizeof(SharedNowPlaying) == 768, "three slots of 256 bytes");
static_assert(offsetof(SharedNowPlaying, ArtistSlot) == 256, "artist second");
static_assert(offsetof(SharedNowPlaying, AlbumSlot) == 512, "album third");

// Copies the track's title, artist and album into the slots; texts longer than 254 lose their tail.
void PublishTrack(SharedNowPlaying* shared, const TrackRecord* track);

// Empties the three texts (byte 1 of each slot := NUL).
void ClearTrack(SharedNowPlaying* shared);

// Replaces the NUL-terminated key in data with the matching text, or with the empty text when no
// key matches. Only the answer and its NUL are written; a null data pointer is left alone.
void AnswerQuery(const SharedNowPlaying* shared, char* data);
