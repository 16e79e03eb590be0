// Writes of the texts alone, for the native tests and the fuzz target: as the player's track change and
// its change to no track make them, without the lock (one writer here).
#pragma once

#include "library/bridge/WriteProtocol.h"

// The texts from the track, and the empty texts (byte 1 of each slot := NUL); the state as it was.
inline void WriteTrackSlots(SharedSection* shared, const TrackRecord* track)
{
    WriteNowPlaying(shared, {TextChange::FromTrack, track, false, kStateStopped, {}});
}

inline void EmptyTrackSlots(SharedSection* shared)
{
    WriteNowPlaying(shared, {TextChange::Empty, nullptr, false, kStateStopped, {}});
}
