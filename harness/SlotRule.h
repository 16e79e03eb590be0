// What a publish must leave in a slot, stated once for every test from the rule rather than from the code:
// plain C++, for the Wine tests and the native fuzz target alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "host/iTunesTintlamp.h"
#include "library/bridge/SharedNowPlaying.h"

// The text a track record's field must come back as: at most TINTLAMP_TEXT_LIMIT characters, stopping at a zero byte.
inline std::string ExpectedText(const uint8_t* field)
{
    const size_t n = field[0] < TINTLAMP_TEXT_LIMIT ? field[0] : TINTLAMP_TEXT_LIMIT;
    const char* characters = reinterpret_cast<const char*>(field + 1);
    return std::string(characters, strnlen(characters, n));
}

// The slot image a publish must leave from the image before it: the length byte as sent; the text; zeros
// up to byte n + 1; the old bytes behind.
inline void ExpectedSlot(uint8_t* slot, const uint8_t* field)
{
    const size_t n = field[0] < TINTLAMP_TEXT_LIMIT ? field[0] : TINTLAMP_TEXT_LIMIT;
    const std::string text = ExpectedText(field);
    slot[0] = field[0];
    memcpy(slot + 1, text.data(), text.size());
    memset(slot + 1 + text.size(), 0, n + 1 - text.size());
}

// For the callers with no processes to look at (the native tests, the fuzz target, tintbench): every
// owner of the state runs.
inline constexpr Liveness kEveryOwnerRuns = {[](const StateOwner&) { return true; }};
