// The bytes nowplaying writes in each encoding, from its UTF-8 texts, no Windows (the ANSI code page is
// the system's, in ReaderConsole_win32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/nowplaying/ReaderOptions.h"

// The code point that starts at text[*i], stepping past it; U+FFFD, one byte on, for a byte that starts
// none, or a sequence cut short.
uint32_t TakeCodePoint(const std::string& text, size_t* i);

// The characters of a UTF-8 text, each whole (a character beyond U+FFFF is one, though UTF-16 spends
// two units on it), in order.
std::vector<std::string> Utf8Characters(const std::string& text);

// The text as UTF-16, little-endian, as bytes: a character beyond U+FFFF as its surrogate pair.
std::string Utf16LeBytes(const std::string& text);

// The byte order mark a stream or a file in the encoding starts with: utf8-bom and utf16 have one.
std::string ByteOrderMark(Encoding encoding);
