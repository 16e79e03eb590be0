// Filling a track record's texts, as the player does: plain logic, shared by every stand-in player.
#pragma once

#include <cstring>
#include <string>

#include "host/HostRecords.h"

// A length-prefixed field: the length byte and the characters (8-bit, as the player stores them), as many
// as the field holds after its length byte.
inline void SetTrackText(uint8_t* field, const std::string& text)
{
    constexpr size_t kMost = kTrackTextField - 1;
    static_assert(kMost <= 255, "the length byte says it");
    const size_t n = text.size() < kMost ? text.size() : kMost;
    field[0] = uint8_t(n);
    memcpy(field + 1, text.data(), n);
}

// A zeroed track record with the three texts.
inline TrackRecord MakeTrackRecord(const std::string& title, const std::string& artist, const std::string& album)
{
    TrackRecord track;
    memset(&track, 0, sizeof track);
    SetTrackText(track.title, title);
    SetTrackText(track.artist, artist);
    SetTrackText(track.album, album);
    return track;
}
