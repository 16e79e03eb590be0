// The one set of slots that every process loading this library file sees.
#pragma once

#include "NowPlaying.h"

extern SharedNowPlaying g_NowPlaying;
