// The player's writers of the now-playing texts and state: they exclude every other writer of the one
// set of slots that every process loading this library file sees, in any thread of any process.
#pragma once

#include "host/HostRecords.h"
#include "library/bridge/Section.h"

// Copies the track's title, artist and album into the shared slots; the state stays as it is.
void PublishTrack(const TrackRecord* track);
// Empties the three shared texts; the state stays as it is.
void ClearTrack();
// Sets the state, owned by this process, and with changeTexts the texts too (from the track, or empty
// for a null one), in one write. A stop, pause or resume while another running process owns the state
// (another player announced the track showing) changes nothing.
void UpdateNowPlaying(const TrackRecord* track, bool changeTexts, PlaybackState state);
