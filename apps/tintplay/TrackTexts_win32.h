// The title, artist and album tintplay announces: the Windows property system's where it answers,
// else our own tag reader's; the file name when there is no title.
#pragma once

#include <string>

#include "apps/tintplay/TagReader.h"

struct TrackTexts {
    std::wstring title, artist, album;
};

// A tag text as wide characters: UTF-8, or the ANSI code page.
std::wstring WideFromTag(const TagText& text);

// The property system's texts first, field by field, then the file's tags as read.
TrackTexts ReadTrackTexts(const std::wstring& path, const TrackTags& tags);

// The tags alone (the built-in track).
TrackTexts TagTexts(const TrackTags& tags);
