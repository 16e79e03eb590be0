// The audio side of tintplay, no Windows: what a PCM WAV holds, which formats we play, and the
// frames of waveform bytes the visualizer is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostRecords.h"

struct WaveFormat {
    uint16_t formatTag;  // 1 PCM, 3 float, 0xFFFE extensible (subFormat then says which)
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t blockAlign;  // bytes per sample frame, all channels
    uint16_t bitsPerSample;
    uint16_t subFormat;  // first two bytes of the extensible sub-format GUID
};

struct TrackTags {
    std::string title;   // INAM
    std::string artist;  // IART
    std::string album;   // IPRD
};

struct WaveAudio {
    WaveFormat format;
    std::vector<uint8_t> samples;  // the data chunk, as stored
    TrackTags tags;
};

// Empty when we can play the format, else what is not supported, in one phrase.
std::string UnsupportedFormat(const WaveFormat& format);

inline uint64_t FrameCount(const WaveAudio& audio)
{
    return audio.samples.size() / audio.format.blockAlign;
}

inline double DurationSeconds(const WaveAudio& audio)
{
    return double(FrameCount(audio)) / audio.format.sampleRate;
}

// The waveform bytes of the kWaveformSamples sample frames from firstFrame on, as unsigned 8-bit
// with 128 for silence; a mono file feeds both channels; past the end is silence.
void FillRenderData(const WaveAudio& audio, uint64_t firstFrame, RenderData* data);

// A ten-second tagged stereo track whose two channels swell and fade on different schedules,
// as the bytes of a RIFF WAVE file.
std::vector<uint8_t> MakeDemoWave();

// A RIFF WAVE file of 16-bit PCM with the given tags (none when all are empty).
std::vector<uint8_t> BuildWave(uint16_t channels, uint32_t sampleRate, const std::vector<int16_t>& interleaved,
                               const TrackTags& tags);
