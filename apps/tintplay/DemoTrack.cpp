// The built-in demo track, written as a WAV file in memory.
#include "apps/tintplay/DemoTrack.h"

#include <cmath>
#include <cstring>

static void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

static void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

static void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(id[i]));
}

std::vector<uint8_t> BuildWave(uint16_t channels, uint32_t sampleRate, const std::vector<int16_t>& interleaved,
                               const WaveTexts& tags)
{
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put32(out, 0);  // patched below
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, sampleRate);
    Put32(out, sampleRate * channels * 2);
    Put16(out, uint16_t(channels * 2));
    Put16(out, 16);

    std::vector<uint8_t> info;
    PutId(info, "INFO");
    const std::pair<const char*, const std::string*> fields[] = {
        {"INAM", &tags.title}, {"IART", &tags.artist}, {"IPRD", &tags.album}};
    for (const auto& [id, text] : fields) {
        if (text->empty())
            continue;
        PutId(info, id);
        Put32(info, uint32_t(text->size() + 1));
        info.insert(info.end(), text->begin(), text->end());
        info.push_back(0);
        if (info.size() % 2)
            info.push_back(0);  // chunks start on even offsets
    }
    if (info.size() > 4) {
        PutId(out, "LIST");
        Put32(out, uint32_t(info.size()));
        out.insert(out.end(), info.begin(), info.end());
    }

    PutId(out, "data");
    Put32(out, uint32_t(interleaved.size() * 2));
    for (int16_t sample : interleaved)
        Put16(out, uint16_t(sample));
    uint32_t riffSize = uint32_t(out.size() - 8);
    memcpy(&out[4], &riffSize, 4);
    return out;
}

std::vector<uint8_t> MakeDemoWave()
{
    const uint32_t rate = 22050;
    const int seconds = 10;
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> samples;
    samples.reserve(size_t(rate) * seconds * 2);
    for (uint32_t i = 0; i < rate * seconds; ++i) {
        double t = double(i) / rate;
        // Channel 0 (blue) swells every 2.5 s; channel 1 (red and green) every 4 s, out of step.
        double swell0 = std::fabs(std::sin(pi * t / 2.5));
        double swell1 = 0.5 - 0.5 * std::cos(2 * pi * t / 4.0);
        samples.push_back(int16_t(32000 * swell0 * std::sin(2 * pi * 220 * t)));
        samples.push_back(int16_t(32000 * swell1 * std::sin(2 * pi * 330 * t)));
    }
    return BuildWave(2, rate, samples, {"Lumawinky Demo", "iTunesTintlamp", "Built-in Tones"});
}
