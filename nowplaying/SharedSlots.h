// The one set of slots that every process loading this library file sees, and the player-side
// writers that serialise the player's threads around the slot logic.
#pragma once

#include "NowPlaying.h"

extern SharedSection g_SharedSection;

void PublishNowPlaying(const TrackRecord* track);
void ClearNowPlaying();
