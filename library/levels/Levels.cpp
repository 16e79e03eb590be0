// Level analysis: one pass over the two waveform channels of a frame.
#include "Levels.h"

// The largest |b - 128| over the channel's bytes, where a byte of 0 counts for nothing (its offset
// from silence, negated in 8 bits, stays -128 and never beats a level that starts at 0).
// That peak lies at the highest byte or at the lowest nonzero one. The lowest nonzero byte is one
// more than the lowest of b - 1 taken in 8 bits, where a 0 wraps to 255 and drops out: a plain max
// and min that the compiler runs 16 bytes at a time.
static uint8_t ChannelPeak(const uint8_t* samples)
{
    uint8_t highest = 0, lowestLessOne = 255;
    // Unrolled, the vector loop keeps four chains of max and min going and halves the time.
#pragma GCC unroll 4
    for (int i = 0; i < kWaveformSamples; ++i) {
        uint8_t b = samples[i];
        uint8_t lessOne = uint8_t(b - 1);
        highest = b > highest ? b : highest;
        lowestLessOne = lessOne < lowestLessOne ? lessOne : lowestLessOne;
    }
    int above = highest - 128, below = 127 - lowestLessOne;
    int peak = above > below ? above : below;
    return peak > 0 ? uint8_t(peak) : 0;
}

void AnalyzeLevels(const RenderData* data, uint8_t levels[2])
{
    ResetLevels(levels);
    if (!data)
        return;
    levels[0] = ChannelPeak(data->waveform[0]);
    levels[1] = ChannelPeak(data->waveform[1]);
}

void ResetLevels(uint8_t levels[2])
{
    levels[0] = 0;
    levels[1] = 0;
}

uint32_t LevelColour(const uint8_t levels[2])
{
    uint32_t red = uint8_t(2 * levels[1]);
    uint32_t green = red;
    uint32_t blue = uint8_t(2 * levels[0]);
    return blue << 16 | green << 8 | red;
}
