// What a WAV format chunk says, which sample layouts tintplay plays, and their samples turned into
// the visualizer's 8-bit waveform and into 16-bit PCM for a wave-out device that takes nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2;  // speaker bits of the extensible channel mask

struct WaveFormat {
    uint16_t formatTag;       // kFormatPcm, kFormatFloat, kFormatExtensible or a compressed format
    uint16_t channels;
    uint32_t sampleRate;      // frames per second
    uint32_t bytesPerSecond;
    uint16_t blockAlign;      // bytes per frame, all channels
    uint16_t bitsPerSample;   // bits per sample as stored
    uint16_t validBits;       // extensible only: meaningful bits, left-justified in the container
    uint32_t channelMask;     // extensible only: speaker bits, in channel order; 0 when not given
    uint16_t subFormat;       // extensible only: the format code its sub-format GUID carries; 0 if not a standard one
};

// How each sample is stored, once a format is accepted.
enum class SampleType : uint8_t { Unsigned8, Signed16, Signed24, Signed32, Float32, Float64 };

// Frames as they are laid out: the format, and how each of its samples is stored.
struct SampleLayout {
    WaveFormat format;
    SampleType type;
};

// The sub-format GUID of a standard format code as stored (and as a GUID lies in memory):
// {code}-0000-0010-8000-00AA00389B71.
void StandardSubFormat(uint16_t code, uint8_t guid[16]);

// Parses the body of a 'fmt ' chunk. False when it is too short for what its tag needs.
bool ParseFormatChunk(const uint8_t* body, size_t size, WaveFormat* format);

// The sample type when tintplay plays the format; else false and why, as a phrase.
bool PlayableSampleType(const WaveFormat& format, SampleType* type, std::string* why);

inline int SampleBytes(SampleType type)
{
    static const int bytes[] = {1, 2, 3, 4, 4, 8};
    return bytes[int(type)];
}

// Which channels are the front left and right: from the speaker mask when it names them, else the
// first two; mono gives channel 0 for both.
void FrontChannels(const WaveFormat& format, int* left, int* right);

// The sample as an unsigned byte with 128 for silence, as the waveform wants it.
uint8_t WaveformByte(SampleType type, const uint8_t* sample);

// The sample as signed 16-bit PCM.
int16_t Pcm16Sample(SampleType type, const uint8_t* sample);

// For count frames of the layout from frames on: the front left and right channels' waveform bytes.
void ConvertToWaveform(const SampleLayout& layout, const uint8_t* frames, size_t count, uint8_t* left, uint8_t* right);

// What wave-out is asked to play: a plain PCM header, or an extensible one with the fields below.
struct DeviceFormat {
    bool extensible;        // WAVE_FORMAT_EXTENSIBLE; else WAVE_FORMAT_PCM
    bool floatSamples;      // extensible only: the IEEE float sub-format, else PCM
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample; // of the container
    uint16_t validBits;     // extensible only
    uint32_t channelMask;   // extensible only
};

// The speakers of a channel count when the file names none, as Windows lays them out (1 to 8).
uint32_t DefaultChannelMask(int channels);

// The file's samples as they are: plain PCM for 8 and 16 bits of one or two channels, else extensible
// with the file's speaker mask, or the default one when it gives none.
DeviceFormat OwnDeviceFormat(const SampleLayout& layout);

// What a device that refuses the file's own format is offered instead: 16-bit PCM, mono or stereo.
DeviceFormat Pcm16DeviceFormat(const WaveFormat& format);

// The same frames as interleaved 16-bit PCM of outChannels channels (1: the front left, or mono;
// 2: front left and right).
void ConvertToPcm16(const SampleLayout& layout, const uint8_t* frames, size_t count, int outChannels, int16_t* out);
