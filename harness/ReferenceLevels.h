// The analysis step by step, in signed 8-bit arithmetic, one byte at a time, as the algorithm states it:
// the reference the tests and tintbench hold the fast analysis to.
#pragma once

#include "host/HostRecords.h"

#if defined(__GNUC__) && !defined(__clang__)
#define TINTLAMP_NOT_VECTORISED __attribute__((optimize("no-tree-vectorize"), noinline))
#else
#define TINTLAMP_NOT_VECTORISED __attribute__((noinline))
#endif

TINTLAMP_NOT_VECTORISED inline uint8_t ReferencePeak(const uint8_t* samples)
{
    int8_t level = 0;
    for (int i = 0; i < kWaveformSamples; ++i) {
        int8_t s = int8_t(uint8_t(samples[i] ^ 0x80));
        int8_t m = s >= 0 ? s : int8_t(uint8_t(-uint8_t(s)));
        if (m > level)
            level = m;
    }
    return uint8_t(level);
}

inline void ReferenceLevels(const RenderData* data, uint8_t levels[2])
{
    levels[0] = data ? ReferencePeak(data->waveform[0]) : 0;
    levels[1] = data ? ReferencePeak(data->waveform[1]) : 0;
}
