// Level analysis: one pass over the two waveform channels of a frame.
#include "Levels.h"

// The largest |b - 128| over the channel's bytes, where a byte of 0 counts for nothing: its offset
// from silence, negated in 8 bits, stays -128 and never beats a level that starts at 0.
// Written as two saturating differences so the compiler can run it 16 bytes at a time:
// for b in 1..128, 127 - (b - 1) = 128 - b, and b = 0 wraps to 255 and saturates to 0;
// for b in 128..255, b - 128. At most one of the two is nonzero.
static uint8_t ChannelPeak(const uint8_t* samples)
{
    uint8_t peak = 0;
    for (int i = 0; i < kWaveformSamples; ++i) {
        uint8_t below = uint8_t(samples[i] - 1);
        uint8_t under = below < 127 ? uint8_t(127 - below) : 0;
        uint8_t over = samples[i] > 128 ? uint8_t(samples[i] - 128) : 0;
        uint8_t magnitude = under | over;
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

void AnalyzeLevels(VisualInstance* instance, const RenderData* data)
{
    ResetLevels(instance);
    if (!data)
        return;
    instance->levels[0] = ChannelPeak(data->waveform[0]);
    instance->levels[1] = ChannelPeak(data->waveform[1]);
}

void ResetLevels(VisualInstance* instance)
{
    instance->levels[0] = 0;
    instance->levels[1] = 0;
}

uint32_t LevelColour(const uint8_t levels[2])
{
    uint32_t red = uint8_t(2 * levels[1]);
    uint32_t green = red;
    uint32_t blue = uint8_t(2 * levels[0]);
    return blue << 16 | green << 8 | red;
}
