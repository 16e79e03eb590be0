// What nowplaying writes, no Windows: the line, the JSON object, and the texts of one pass.
#pragma once

#include <cstdint>
#include <string>

#include "apps/nowplaying/ReaderOptions.h"
#include "apps/nowplaying/ReaderTrack.h"

// The JSON object of the four fields on one line, and "cut": the names of the texts the library cut,
// when there are any (the texts themselves are as read). asciiOnly escapes every character above 0x7E
// too, so the text means the same in any code page. A watch's folder adds "confirmed", the time (in
// milliseconds since 1970, UTC) a running reader last confirmed it, and "staleAfter", how many
// milliseconds after that the page takes the reader for dead.
std::string RenderJson(const ShownTrack& now, bool asciiOnly, uint64_t confirmedMs = 0);

// text (UTF-8) cut to at most maxLength characters, the last of them an ellipsis when it was longer.
std::string CutToLength(const std::string& text, int maxLength);

// "artist - title", or whichever of the two there is: the line without a --format, and the tray's tip.
std::string ArtistAndTitle(const std::string& artist, const std::string& title);

// What one pass shows of the track, made once for every output: the texts with their ellipses; the
// line (one key's text, the --format, or "artist - title"; the --stopped text while stopped; cut to
// --max-length with an ellipsis; with --json, the JSON object); the JSON object as served (unconfirmed,
// UTF-8 whatever the encoding), and as the folder keeps it (ASCII-only in the ANSI encoding; confirmed
// at confirmedMs, as RenderJson takes it).
struct ShownTexts {
    std::string title, artist, album, state;
    std::string line;
    std::string json;
    std::string keptJson;
};
ShownTexts RenderShownTexts(const ReaderOptions& options, const ShownTrack& now, uint64_t confirmedMs = 0);
