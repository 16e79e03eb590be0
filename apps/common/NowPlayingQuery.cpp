// Asking the library's query for one key.
#include "apps/common/NowPlayingQuery.h"

#include <cstring>

std::string QueryNowPlaying(GetNowPlayingInfoProc query, const char* key)
{
    // Twice the room the answer needs, zeroed, so a misbehaving library still leaves a terminated text.
    char buffer[2 * TINTLAMP_TEXT_BUFFER] = {};
    strncpy(buffer, key, sizeof buffer - 1);
    query(0, 0, buffer, 0, 0, 0);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}
