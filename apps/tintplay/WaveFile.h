// Loading a WAV file, or one held in memory, with its RIFF LIST/INFO tags.
#pragma once

#include "WaveAudio.h"

// On failure, error says why in a few words.
bool LoadWaveFile(const std::string& path, WaveAudio* audio, std::string* error);
bool LoadWaveMemory(std::vector<uint8_t>& bytes, WaveAudio* audio, std::string* error);
