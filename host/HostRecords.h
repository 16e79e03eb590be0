// The player's vocabulary that holds no pointers: codes, result codes, rectangles and the audio and track records.
#pragma once

#include <cstddef>
#include <cstdint>

// A message name: four ASCII characters, the first in the most significant byte.
constexpr uint32_t FourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}
static_assert(FourCC("init") == 0x696E6974, "first character in the top byte");

enum : int32_t {
    kResultDone = 0,
    kResultNotHandled = -4,
    kResultParamError = -50,  // the player's own code for a bad argument; a broken plug-in may answer it
    kResultOutOfMemory = -108,
};

using HostCookie = uint32_t;  // opaque, handed back to the player on each call

struct HostRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(HostRect) == 8, "four signed 16-bit values");
static_assert(offsetof(HostRect, top) == 0 && offsetof(HostRect, left) == 2, "top, left first");
static_assert(offsetof(HostRect, bottom) == 4 && offsetof(HostRect, right) == 6, "then bottom, right");

constexpr int kWaveformSamples = 512;  // per channel and frame
constexpr uint8_t kSilence = 128;

struct RenderData {
    uint8_t waveformChannels;                  // not consulted
    uint8_t waveform[2][kWaveformSamples];     // unsigned samples, 128 is silence
    uint8_t spectrumChannels;                  // not consulted
    uint8_t spectrum[2][kWaveformSamples];     // not consulted
};
static_assert(sizeof(RenderData) == 2050, "render record size");
static_assert(offsetof(RenderData, waveform) == 1, "waveform samples at byte 1");
static_assert(offsetof(RenderData, spectrumChannels) == 1025, "spectrum count at byte 1025");
static_assert(offsetof(RenderData, spectrum) == 1026, "spectrum values at byte 1026");

// A length byte, then that many 8-bit characters, no terminator.
constexpr size_t kTrackTextField = 256;

struct TrackRecord {
    uint8_t unused0[8];
    uint8_t title[kTrackTextField];
    uint8_t unused264[256];
    uint8_t artist[kTrackTextField];
    uint8_t album[kTrackTextField];
    uint8_t unused1032[1084];
};
static_assert(sizeof(TrackRecord) == 2116, "track record size");
static_assert(offsetof(TrackRecord, title) == 8, "title at byte 8");
static_assert(offsetof(TrackRecord, artist) == 520, "artist at byte 520");
static_assert(offsetof(TrackRecord, album) == 776, "album at byte 776");
