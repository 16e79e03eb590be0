// The programs' plain logic under the sanitizers: WAV samples to waveform bytes, and the reader's
// options and output text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apps/nowplaying/ReaderText.h"
#include "apps/tintplay/WaveAudio.h"

namespace {

WaveAudio Audio(uint16_t channels, uint16_t bits, std::vector<uint8_t> samples)
{
    WaveAudio audio;
    audio.format = {1, channels, 8000, uint16_t(channels * bits / 8), bits, 0};
    audio.samples = std::move(samples);
    return audio;
}

TEST(WaveAudio, SixteenBitSamplesBecomeUnsignedBytes)
{
    // Little-endian stereo frames: (-32768, 32767), (0, -1), (256, -256).
    WaveAudio audio = Audio(2, 16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF});
    RenderData data;
    FillRenderData(audio, 0, &data);
    const uint8_t channel0[] = {0, 128, 129}, channel1[] = {255, 127, 127};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data.waveform[0][i], channel0[i]) << "frame " << i;
        EXPECT_EQ(data.waveform[1][i], channel1[i]) << "frame " << i;
    }
    EXPECT_EQ(data.waveform[0][3], kSilence) << "past the end is silence";
    EXPECT_EQ(data.waveform[1][511], kSilence);
}

TEST(WaveAudio, MonoFeedsBothChannelsFromThePosition)
{
    std::vector<uint8_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i);
    WaveAudio audio = Audio(1, 8, samples);
    RenderData data;
    FillRenderData(audio, 600, &data);
    for (int i = 0; i < kWaveformSamples; ++i) {
        uint8_t expected = 600 + i < 1000 ? uint8_t(600 + i) : kSilence;
        ASSERT_EQ(data.waveform[0][i], expected) << i;
        ASSERT_EQ(data.waveform[1][i], expected) << i;
    }
}

TEST(WaveAudio, UnsupportedFormatsSayWhy)
{
    const struct {
        WaveFormat format;
        const char* says;
    } cases[] = {
        {{1, 2, 44100, 4, 16, 0}, ""},
        {{1, 1, 8000, 1, 8, 0}, ""},
        {{0xFFFE, 2, 44100, 4, 16, 1}, ""},
        {{1, 2, 44100, 6, 24, 0}, "24-bit samples"},
        {{3, 2, 44100, 8, 32, 0}, "floating-point"},
        {{0xFFFE, 2, 44100, 8, 32, 3}, "floating-point"},
        {{1, 6, 44100, 12, 16, 0}, "6 channels"},
        {{1, 0, 44100, 0, 16, 0}, "0 channels"},
        {{2, 2, 44100, 4, 4, 0}, "compressed audio (format 2)"},
        {{1, 2, 44100, 3, 16, 0}, "malformed"},
        {{1, 2, 0, 4, 16, 0}, "malformed"},
    };
    for (const auto& c : cases) {
        std::string said = UnsupportedFormat(c.format);
        if (*c.says == 0)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST(WaveAudio, DemoTrackIsTaggedAndMoves)
{
    std::vector<uint8_t> wave = MakeDemoWave();
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(memcmp(wave.data(), "RIFF", 4), 0);
    EXPECT_EQ(memcmp(wave.data() + 8, "WAVE", 4), 0);
    std::string bytes(wave.begin(), wave.end());
    EXPECT_NE(bytes.find("INAM"), std::string::npos);
    EXPECT_NE(bytes.find("Lumawinky Demo"), std::string::npos);

    // The peaks of the two channels, every half second: both must rise and fall, not in step.
    size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    WaveAudio audio = Audio(2, 16, std::vector<uint8_t>(wave.begin() + long(data) + 8, wave.end()));
    audio.format.sampleRate = 22050;
    EXPECT_NEAR(DurationSeconds(audio), 10.0, 0.01);
    int low[2] = {255, 255}, high[2] = {0, 0}, apart = 0;
    for (double t = 0.25; t < 10; t += 0.5) {
        RenderData frame;
        FillRenderData(audio, uint64_t(t * 22050), &frame);
        int peak[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            for (uint8_t b : frame.waveform[k])
                peak[k] = std::max(peak[k], b > 128 ? b - 128 : 128 - b);
            low[k] = std::min(low[k], peak[k]);
            high[k] = std::max(high[k], peak[k]);
        }
        apart += std::abs(peak[0] - peak[1]) > 20;
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_LT(low[k], 40) << "channel " << k << " falls";
        EXPECT_GT(high[k], 100) << "channel " << k << " rises";
    }
    EXPECT_GT(apart, 4) << "the channels move on different schedules";
}

NowPlayingTexts Texts()
{
    return {L"Title", L"Artist", L"Album"};
}

std::wstring Render(std::vector<std::wstring> args, const NowPlayingTexts& texts = Texts())
{
    ReaderOptions options;
    std::string error;
    EXPECT_TRUE(ParseReaderOptions(args, &options, &error)) << error;
    return RenderTexts(options, texts);
}

TEST(ReaderText, LinesForKeysAndFormats)
{
    EXPECT_EQ(Render({}), L"Artist - Title");
    EXPECT_EQ(Render({L"album"}), L"Album");
    EXPECT_EQ(Render({L"--format", L"{title}{{}}{album}}"}), L"Title{}Album}");
    EXPECT_EQ(Render({L"--format", L"no placeholders"}), L"no placeholders");
    EXPECT_EQ(Render({}, {L"Only a title", L"", L""}), L"Only a title");
    EXPECT_EQ(Render({L"--stopped", L"-"}, {}), L"-");
    EXPECT_EQ(Render({L"title", L"--stopped", L"-"}, {L"", L"", L"Album"}), L"") << "something plays";
    EXPECT_EQ(Render({L"--json"}, {L"a\"b\\c", L"\x01", L"\x00e4"}),
              L"{\"title\": \"a\\\"b\\\\c\", \"artist\": \"\\u0001\", \"album\": \"\x00e4\"}");
}

TEST(ReaderText, BadArgumentsAreRefused)
{
    const std::vector<std::vector<std::wstring>> cases = {
        {L"year"},
        {L"title", L"artist"},
        {L"--format", L"{year}"},
        {L"--format", L"{title"},
        {L"--format", L"{}"},
        {L"--interval", L"5"},
        {L"--interval", L"abc"},
        {L"--encoding", L"latin1"},
        {L"--output"},
        {L"--bogus"},
        {L"title", L"--json"},
    };
    for (const auto& args : cases) {
        ReaderOptions options;
        std::string error;
        EXPECT_FALSE(ParseReaderOptions(args, &options, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
