// The built-in track tintplay plays without a file, and the WAV writer it is made with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WaveTexts {
    std::string title, artist, album;  // RIFF INFO INAM, IART, IPRD; none written when empty
};

// A ten-second tagged stereo track whose two channels swell and fade on different schedules,
// as the bytes of a RIFF WAVE file.
std::vector<uint8_t> MakeDemoWave();

// A RIFF WAVE file of 16-bit PCM with the given tags.
std::vector<uint8_t> BuildWave(uint16_t channels, uint32_t sampleRate, const std::vector<int16_t>& interleaved,
                               const WaveTexts& texts);
