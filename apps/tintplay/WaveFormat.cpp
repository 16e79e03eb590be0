// Format chunks, the accepted sample layouts and their conversions.
#include "WaveFormat.h"

#include <cmath>
#include <cstring>

#include "ByteSource.h"

void StandardSubFormat(uint16_t code, uint8_t guid[16])
{
    static const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    guid[0] = uint8_t(code);
    guid[1] = uint8_t(code >> 8);
    guid[2] = guid[3] = 0;
    memcpy(guid + 4, kTail, sizeof kTail);
}

bool ParseFormatChunk(const uint8_t* body, size_t size, WaveFormat* format)
{
    *format = {};
    if (size < 14)
        return false;
    format->formatTag = Little16(body);
    format->channels = Little16(body + 2);
    format->sampleRate = Little32(body + 4);
    format->bytesPerSecond = Little32(body + 8);
    format->blockAlign = Little16(body + 12);
    // Old 8-bit files may end the chunk before the bit depth.
    format->bitsPerSample = size >= 16 ? Little16(body + 14) : uint16_t(8);
    if (format->formatTag != kFormatExtensible)
        return true;
    // cbSize at 16, then valid bits, mask and the sub-format GUID: 40 bytes in all.
    if (size < 40 || Little16(body + 16) < 22)
        return false;
    format->validBits = Little16(body + 18);
    format->channelMask = Little32(body + 20);
    const uint8_t* guid = body + 24;
    uint8_t standard[16];
    StandardSubFormat(Little16(guid), standard);
    if (memcmp(guid, standard, sizeof standard) == 0)
        format->subFormat = Little16(guid);
    return true;
}

static std::string Hex4(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[value >> shift & 0xF];
    return out;
}

static std::string FormatName(uint16_t code)
{
    switch (code) {
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG";
    case 0x0055:
        return "MP3";
    case 0x00FF:
    case 0x1610:
        return "AAC";
    default:
        return "format " + Hex4(code);
    }
}

bool PlayableSampleType(const WaveFormat& f, SampleType* type, std::string* why)
{
    const bool extensible = f.formatTag == kFormatExtensible;
    if (extensible && f.subFormat == 0) {
        *why = "an extensible format with a sub-format that is not PCM or float";
        return false;
    }
    const uint16_t kind = extensible ? f.subFormat : f.formatTag;
    if (kind != kFormatPcm && kind != kFormatFloat) {
        *why = "compressed audio (" + FormatName(kind) + ")";
        return false;
    }
    if (f.channels == 0 || f.sampleRate == 0 || f.bitsPerSample == 0) {
        *why = "a format chunk with no channels, rate or sample size";
        return false;
    }
    if (f.channels > kMaxChannels) {
        *why = std::to_string(f.channels) + " channels (1 to " + std::to_string(kMaxChannels) + " play)";
        return false;
    }
    // A depth that does not fill its bytes (12 bits in 2, 20 in 3) is stored left-justified.
    const int container = (f.bitsPerSample + 7) / 8;
    if (f.blockAlign != f.channels * container) {
        *why = "a format chunk whose frame size (" + std::to_string(f.blockAlign) + " bytes) does not match " +
               std::to_string(f.channels) + " channels of " + std::to_string(f.bitsPerSample) + " bits";
        return false;
    }
    if (extensible && (f.validBits > f.bitsPerSample)) {
        *why = "more valid bits (" + std::to_string(f.validBits) + ") than stored bits (" +
               std::to_string(f.bitsPerSample) + ")";
        return false;
    }
    if (kind == kFormatFloat) {
        if (f.bitsPerSample != 32 && f.bitsPerSample != 64) {
            *why = std::to_string(f.bitsPerSample) + "-bit floating-point samples (32 or 64 play)";
            return false;
        }
        *type = f.bitsPerSample == 32 ? SampleType::Float32 : SampleType::Float64;
        return true;
    }
    switch (container) {
    case 1:
        *type = SampleType::Unsigned8;
        return true;
    case 2:
        *type = SampleType::Signed16;
        return true;
    case 3:
        *type = SampleType::Signed24;
        return true;
    case 4:
        *type = SampleType::Signed32;
        return true;
    }
    *why = std::to_string(f.bitsPerSample) + "-bit PCM samples (8 to 32 bits play)";
    return false;
}

// The index of a speaker bit among the mask's channels, or -1 when the mask does not name it.
static int MaskChannel(uint32_t mask, uint32_t speaker, int channels)
{
    if (!(mask & speaker))
        return -1;
    int index = 0;
    for (uint32_t bit = 1; bit != speaker; bit <<= 1)
        index += (mask & bit) != 0;
    return index < channels ? index : -1;
}

void FrontChannels(const WaveFormat& format, int* left, int* right)
{
    const int channels = format.channels;
    *left = 0;
    *right = channels > 1 ? 1 : 0;
    if (format.formatTag != kFormatExtensible || format.channelMask == 0 || channels < 2)
        return;
    int maskLeft = MaskChannel(format.channelMask, kFrontLeft, channels);
    int maskRight = MaskChannel(format.channelMask, kFrontRight, channels);
    if (maskLeft >= 0)
        *left = maskLeft;
    if (maskRight >= 0)
        *right = maskRight;
    else if (maskLeft >= 0)
        *right = maskLeft;  // a front left with no front right: mono on the front
}

static int32_t Signed32From(SampleType type, const uint8_t* s)
{
    // Each integer layout widened to the top of 32 bits, so one shift gives any smaller size.
    switch (type) {
    case SampleType::Unsigned8:
        return int32_t(uint32_t(s[0] ^ 0x80) << 24);
    case SampleType::Signed16:
        return int32_t(uint32_t(Little16(s)) << 16);
    case SampleType::Signed24:
        return int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
    default:
        return int32_t(Little32(s));
    }
}

static double FloatFrom(SampleType type, const uint8_t* s)
{
    if (type == SampleType::Float32) {
        float value;
        memcpy(&value, s, 4);
        return value;
    }
    double value;
    memcpy(&value, s, 8);
    return value;
}

// A float sample scaled by full (128 or 32768) and clamped to [-full, full - 1]; NaN is silence.
static int32_t ScaledFloat(double value, int32_t full)
{
    if (!(value == value))
        return 0;
    double scaled = std::floor(value * full);
    if (scaled < -full)
        return -full;
    if (scaled > full - 1)
        return full - 1;
    return int32_t(scaled);
}

uint8_t WaveformByte(SampleType type, const uint8_t* sample)
{
    if (type == SampleType::Float32 || type == SampleType::Float64)
        return uint8_t(ScaledFloat(FloatFrom(type, sample), 128) + 128);
    return uint8_t((Signed32From(type, sample) >> 24) + 128);
}

int16_t Pcm16Sample(SampleType type, const uint8_t* sample)
{
    if (type == SampleType::Float32 || type == SampleType::Float64)
        return int16_t(ScaledFloat(FloatFrom(type, sample), 32768));
    return int16_t(Signed32From(type, sample) >> 16);
}

// Hands take() the front pair's samples of each frame, left then right.
template <typename Take>
static void ForEachFrontPair(const SampleLayout& layout, const uint8_t* frames, size_t count, Take take)
{
    int leftChannel, rightChannel;
    FrontChannels(layout.format, &leftChannel, &rightChannel);
    const int bytes = SampleBytes(layout.type);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* frame = frames + i * layout.format.blockAlign;
        take(frame + leftChannel * bytes, frame + rightChannel * bytes);
    }
}

void ConvertToWaveform(const SampleLayout& layout, const uint8_t* frames, size_t count, uint8_t* left, uint8_t* right)
{
    ForEachFrontPair(layout, frames, count, [&](const uint8_t* leftSample, const uint8_t* rightSample) {
        *left++ = WaveformByte(layout.type, leftSample);
        *right++ = WaveformByte(layout.type, rightSample);
    });
}

void ConvertToPcm16(const SampleLayout& layout, const uint8_t* frames, size_t count, int outChannels, int16_t* out)
{
    ForEachFrontPair(layout, frames, count, [&](const uint8_t* leftSample, const uint8_t* rightSample) {
        *out++ = Pcm16Sample(layout.type, leftSample);
        if (outChannels == 2)
            *out++ = Pcm16Sample(layout.type, rightSample);
    });
}

uint32_t DefaultChannelMask(int channels)
{
    // KSAUDIO_SPEAKER_MONO, _STEREO, 2.1 without its LFE (front centre), _QUAD, 5.0, 5.1, 6.1, 7.1 surround.
    static const uint32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= kMaxChannels ? masks[channels] : 0;
}

DeviceFormat OwnDeviceFormat(const SampleLayout& layout)
{
    const WaveFormat& f = layout.format;
    const SampleType type = layout.type;
    DeviceFormat d = {};
    d.channels = f.channels;
    d.sampleRate = f.sampleRate;
    d.blockAlign = f.blockAlign;
    d.bitsPerSample = uint16_t(8 * SampleBytes(type));
    const bool plain = f.channels <= 2 && (type == SampleType::Unsigned8 || type == SampleType::Signed16) &&
                       f.bitsPerSample == d.bitsPerSample;
    if (plain)
        return d;
    d.extensible = true;
    d.floatSamples = type == SampleType::Float32 || type == SampleType::Float64;
    d.validBits = f.validBits ? f.validBits : f.bitsPerSample;
    d.channelMask = f.channelMask ? f.channelMask : DefaultChannelMask(f.channels);
    return d;
}

DeviceFormat Pcm16DeviceFormat(const WaveFormat& f)
{
    DeviceFormat d = {};
    d.channels = f.channels >= 2 ? 2 : 1;
    d.sampleRate = f.sampleRate;
    d.bitsPerSample = 16;
    d.blockAlign = uint16_t(2 * d.channels);
    return d;
}
