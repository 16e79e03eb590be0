// The title, artist and album tintplay announces: our own tag reader's for the kinds of file it knows,
// the Windows property system's for the others (MP4, WMA); the file name when there is no title.
#pragma once

#include <string>

#include "apps/tintplay/TagReader.h"

struct TrackTexts {
    std::wstring title, artist, album;
};

// A tag text as wide characters: UTF-8, or the ANSI code page.
std::wstring WideFromTag(const TagText& text);

// The file's tags as read when the reader knows its kind, else the texts of the property handler for
// its extension, reading the open file (path is the name it was opened by).
TrackTexts ReadTrackTexts(const ByteSource& file, const std::wstring& path, const TrackTags& tags);

// The tags alone (the built-in track).
TrackTexts TagTexts(const TrackTags& tags);
