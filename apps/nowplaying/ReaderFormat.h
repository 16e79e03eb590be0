// The --format language: {title} {artist} {album} {state}, [ ] parts, and the escapes (\n \t \\)
// that --stopped takes too.
#pragma once

#include <string>
#include <vector>

#include "apps/nowplaying/ReaderTrack.h"

// One piece of a --format: literal text, a placeholder, or a [section] of both.
struct FormatPart {
    std::string text;                // literal text (UTF-8), when field is None and parts is empty
    Field field = Field::None;       // a placeholder
    std::vector<FormatPart> parts;   // a section: shown only when every placeholder in it has text
    bool section = false;
};

// On failure error says in words what is wrong, naming --format.
bool ParseFormat(const std::wstring& format, std::vector<FormatPart>* parts, std::wstring* error);
// text with its backslash escapes applied; on failure error names option.
bool ParseEscapes(const std::wstring& text, const wchar_t* option, std::wstring* out, std::wstring* error);
// The format filled in with the track's texts.
std::string FillFormat(const std::vector<FormatPart>& parts, const ShownTrack& track);
