// The player's writers of the now-playing texts: they serialise the player's threads and write the one
// set of slots that every process loading this library file sees.
#pragma once

#include "nowplaying/NowPlaying.h"

extern SharedSection g_SharedSection;

// Copies the track's title, artist and album into the shared slots.
void PublishTrack(const TrackRecord* track);
// Empties the three shared texts.
void ClearTrack();
