// The title, artist and album tintplay announces: our own tag reader's for the kinds of file it knows,
// the Windows property system's for the others (MP4, WMA); the file name when there is no title.
#pragma once

#include <string>

#include "apps/tintplay/TagReader.h"

// The texts in the form the library is given them, UTF-8, each converted once where it was read.
struct TrackTexts {
    std::string title, artist, album;
};

// The file's tags as read when the reader knows its kind, else the texts of the property handler for
// its extension, reading the open file (path is the name it was opened by).
TrackTexts ReadTrackTexts(const ByteSource& file, const std::wstring& path, const TrackTags& tags);

// The tags alone (the built-in track).
TrackTexts TagTexts(const TrackTags& tags);
