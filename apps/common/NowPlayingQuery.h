// Asking the library's query for one key, as every reader of the shared texts asks it.
#pragma once

#include <string>

#include "host/iTunesTintlamp.h"

// The answer to one key, from a buffer with room to spare.
std::string QueryNowPlaying(GetNowPlayingInfoProc query, const char* key);
