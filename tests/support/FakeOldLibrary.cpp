// A library as it was before the state key, for the reader's fallback: GetNowPlayingInfo answers the
// texts in FAKE_TITLE, FAKE_ARTIST and FAKE_ALBUM, and the empty text for every other key.
#include <windows.h>

#include <cstring>

#include "host/iTunesTintlamp.h"

extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    const char* variable = strcmp(data, "title") == 0    ? "FAKE_TITLE"
                           : strcmp(data, "artist") == 0 ? "FAKE_ARTIST"
                           : strcmp(data, "album") == 0  ? "FAKE_ALBUM"
                                                         : nullptr;
    char text[TINTLAMP_TEXT_BUFFER] = "";
    if (variable && GetEnvironmentVariableA(variable, text, sizeof text) >= sizeof text)
        text[0] = 0;
    strcpy(data, text);
    return TINTLAMP_QUERY_RESULT;
}
