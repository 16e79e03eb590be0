// Polling the library for what it promises within a time, with room for a loaded machine.
#pragma once

#include <cstdint>
#include <string>

#include "host/iTunesTintlamp.h"

// The library's time promises (TINTLAMP_WRITER_WAIT_MS, TINTLAMP_STOPPED_WITHIN_MS) are checked with this
// many times their bound, room for a loaded machine's scheduling: a broken promise (a bound many times
// over, a state that never turns) still fails, a slow machine does not. The tests print the figures.
constexpr uint32_t kPromiseSlack = 4;

// Asks for key until the answer is expected or withinMs have passed, and returns the last answer; *tookMs
// (when given) says when it came.
std::string AnswerWithin(GetNowPlayingInfoProc query, const char* key, const std::string& expected, uint32_t withinMs,
                         double* tookMs = nullptr);
