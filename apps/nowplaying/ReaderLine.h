// What nowplaying writes, no Windows: the line, the JSON object, and the files of --output-dir.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/nowplaying/ReaderOptions.h"
#include "apps/nowplaying/ReaderTrack.h"

// The line: one key's text, the --format, or "artist - title"; the --stopped text while stopped;
// cut to --max-length with an ellipsis. With --json, the JSON object.
std::wstring RenderLine(const ReaderOptions& options, const ShownTrack& now);

// The JSON object of the four fields on one line, and "cut": the names of the texts the library cut,
// when there are any (the texts themselves are as read). asciiOnly escapes every character above 0x7E
// too, so the text means the same in any code page. A watch's folder adds "confirmed", the time (in
// milliseconds since 1970, UTC) a running reader last confirmed it, so a page can tell a dead one.
std::wstring RenderJson(const ShownTrack& now, bool asciiOnly, uint64_t confirmedMs = 0);

// text cut to at most maxLength characters, the last of them an ellipsis when it was longer.
std::wstring CutToLength(const std::wstring& text, int maxLength);

// The files --output-dir keeps, in this order, and the text each holds.
struct OutputFile {
    const wchar_t* name;
    std::wstring text;
    bool json;  // written ASCII-only in the ANSI encoding
};
std::vector<OutputFile> RenderOutputDir(const ReaderOptions& options, const ShownTrack& now);
