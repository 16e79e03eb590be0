// tintplay's plain logic under the sanitizers: WAV layouts of every shape and bad size, samples of
// every format to waveform bytes and 16-bit PCM, the tag formats with malformed tags, and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "apps/tintplay/DemoTrack.h"
#include "apps/tintplay/PlaybackRing.h"
#include "apps/tintplay/TagReader.h"
#include "apps/common/TextCodec.h"
#include "apps/tintplay/TintPlayOptions.h"
#include "apps/tintplay/WaveFormat.h"
#include "apps/tintplay/WaveParse.h"
#include "host/HostRecords.h"
#include "tests/support/LittleEndian.h"

using namespace std::string_literals;

namespace {


// Four bytes, highest first, as ID3v2.3 sizes have them. Callers that need a 24-bit size take
// substr(1) and drop the top byte: 34 gives 00 00 00 22, and then 00 00 22.
std::string Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Seven bits to a byte with the top bit clear, so that an ID3 size cannot look like the sync bits
// of MPEG audio. 201 is 1 * 128 + 73 and becomes 00 00 01 49. Bits above the 28th are lost.
std::string Syncsafe(uint32_t v)
{
    return {char(v >> 21 & 0x7F), char(v >> 14 & 0x7F), char(v >> 7 & 0x7F), char(v & 0x7F)};
}

// A RIFF chunk with its pad byte; `claimed` overrides the size the header gives.
std::string Chunk(const char* id, const std::string& body, int64_t claimed = -1)
{
    // The parameter is a signed 64-bit value so that -1 can mean "the true size" while 0 and
    // 0xFFFFFFFF can still be claimed. A false claim changes the header only; the body stays as it
    // is.
    std::string out = std::string(id, 4) + Le32(claimed >= 0 ? uint32_t(claimed) : uint32_t(body.size())) + body;
    // Chunks start at even offsets, and the pad byte is not counted in the size. A body of "abc"
    // says 3 but takes 8 + 3 + 1 = 12 bytes. The pad follows the real body, not the claimed size.
    if (body.size() % 2)
        out += '\0';
    return out;
}

std::string Riff(const std::string& chunks, int64_t claimed = -1)
{
    // The RIFF size counts the four bytes of "WAVE" and the chunks, but not the eight bytes of the
    // header itself.
    return "RIFF" + Le32(claimed >= 0 ? uint32_t(claimed) : uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// The 16-byte body of a plain format chunk. A blockAlign of 0 asks for the matching frame size,
// with the bits rounded up to whole bytes: 12 bits in stereo give 2 * ((12 + 7) / 8) = 4. Another
// value is written as given, for frame sizes that are wrong or that belong to a codec.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0)
{
    if (!blockAlign)
        blockAlign = uint16_t(channels * ((bits + 7) / 8));
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) + Le16(bits);
}

// An extensible format chunk body: the sub-format GUID is {code}-0000-0010-8000-00AA00389B71.
std::string FmtExtensible(uint16_t code, uint16_t channels, uint16_t bits, uint16_t validBits, uint32_t mask,
                          bool standardGuid = true)
{
    // The length 14 is given because the bytes contain NULs, at which a plain C string would end.
    // With the two bytes of the code they make up the 16 bytes of the GUID.
    std::string guid = Le16(code) + std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
    // Only the last byte differs, so a reader that compares just the beginning of the GUID would
    // wrongly accept it.
    if (!standardGuid)
        guid[15] = 0x72;
    // 22 is the size of what follows it: 2 bytes of valid bits, 4 of mask and 16 of GUID. The
    // whole body is 40 bytes.
    return Fmt(kFormatExtensible, channels, 48000, bits) + Le16(22) + Le16(validBits) + Le32(mask) + guid;
}

// The source is made from the string's own pointer and length. The tests keep the string alive
// while the source is read: it is a local, a member of the case table, or a temporary that lasts
// to the end of the full expression.
ByteSource Source(const std::string& bytes)
{
    return MemorySource(bytes.data(), bytes.size());
}

// A file's layout, or its tags, read as tintplay reads them: from one walk of its chunks.
bool ParseWalked(const ByteSource& source, WaveLayout* layout, std::string* error)
{
    // The walk has to come first, since ParseWave takes its chunks from the walk, and both must be
    // given the same source for the offsets to fit.
    WaveChunks chunks;
    WalkWave(source, &chunks);
    return ParseWave(source, chunks, layout, error);
}

// The walk also runs over files that are not WAV at all, such as MP3, FLAC and Ogg, so one helper
// serves all the tag tests.
void ReadWalkedTags(const ByteSource& source, TrackTags* tags)
{
    WaveChunks chunks;
    WalkWave(source, &chunks);
    ReadTags(source, chunks, tags);
}

WaveFormat FormatOf(const std::string& body)
{
    WaveFormat format;
    // EXPECT and not ASSERT, because an ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(ParseFormatChunk(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &format));
    return format;
}

const uint8_t* U8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// ---- WAV layout ----

TEST(WaveParse, LayoutsAndSizesThatDisagreeWithTheFile)
{
    // This chunk takes 8 + 16 = 24 bytes. After the 12 bytes of the RIFF header and before the 8
    // of the data header, that puts the samples at 12 + 24 + 8 = 44.
    const std::string fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
    const std::string samples(4000, '\x11');  // 1000 frames
    const struct {
        const char* name;
        std::string file;
        uint64_t frames;
        // Where the first sample is, counted from the start of the file. A three-byte JUNK chunk
        // takes 12 bytes with its pad and moves it to 56; the LIST chunk takes 22 and moves it to
        // 66; with the data chunk first it is 12 + 8 = 20.
        uint64_t dataOffset;
        const char* warning;  // a part of it; empty for none
    } cases[] = {
        {"plain", Riff(fmt + Chunk("data", samples)), 1000, 44, ""},
        {"RIFF size 0", Riff(fmt + Chunk("data", samples), 0), 1000, 44, ""},
        {"RIFF size 0xFFFFFFFF", Riff(fmt + Chunk("data", samples), 0xFFFFFFFF), 1000, 44, ""},
        {"RIFF size too small", Riff(fmt + Chunk("data", samples), 4), 1000, 44, ""},
        {"data past the end", Riff(fmt + Chunk("data", samples, 40000)), 1000, 44,
         "claims 40000 bytes but the file holds 4000 bytes"},
        {"data 0x7FFFFFFF", Riff(fmt + Chunk("data", samples, 0x7FFFFFFF)), 1000, 44, "claims 2147483647 bytes"},
        {"data 0xFFFFFFFF runs to the end", Riff(fmt + Chunk("data", samples, 0xFFFFFFFF)), 1000, 44,
         "gives no size"},
        {"data 0 runs to the end", Riff(fmt + Chunk("data", samples, 0)), 1000, 44, "gives no size"},
        {"truncated mid-frame", Riff(fmt + Chunk("data", samples)).substr(0, 44 + 2001), 500, 44, "holds 2001 bytes"},
        {"odd chunk before the format", Riff(Chunk("JUNK", "abc") + fmt + Chunk("data", samples)), 1000, 56, ""},
        {"format after data", Riff(Chunk("data", samples) + fmt), 1000, 20, ""},
        {"tags first", Riff(Chunk("LIST", "INFO" + Chunk("INAM", "T")) + fmt + Chunk("data", samples)), 1000, 66,
         ""},
        {"partial last frame", Riff(fmt + Chunk("data", samples + "\x01\x02\x03")), 1000, 44, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaveLayout layout;
        std::string error;
        ASSERT_TRUE(ParseWalked(Source(c.file), &layout, &error)) << error;
        // Frames are counted from the bytes the file really holds, in whole frames of 4. The cut
        // file holds 2001 bytes, which is 500 frames and one byte left over. A claimed size never
        // raises the count.
        EXPECT_EQ(layout.frames, c.frames);
        EXPECT_EQ(layout.dataOffset, c.dataOffset);
        // A warning is matched by a part of its text, but its absence is matched exactly: find("")
        // would succeed on any warning.
        if (*c.warning)
            EXPECT_NE(layout.warning.find(c.warning), std::string::npos) << "warning: " << layout.warning;
        else
            EXPECT_EQ(layout.warning, "");
        // The rate shows that the format chunk was found wherever it stood, even behind the data.
        EXPECT_EQ(layout.samples.format.sampleRate, 44100u);
    }
}

// Each file must be refused with a reason that fits its fault. In the last row the data chunk
// holds 4 bytes but claims 1000, so the next chunk would start past the end of the file and the
// format behind it is never reached. With a true size the same order plays, as the test above
// shows.
TEST(WaveParse, FilesThatCannotPlaySayWhy)
{
    const std::string fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
    const std::string data = Chunk("data", std::string(400, '\0'));
    const struct {
        const char* name;
        std::string file;
        const char* error;
    } cases[] = {
        {"empty", "", "not a WAV file"},
        {"text", "this is not a wave file at all", "not a WAV file"},
        {"AVI", "RIFF" + Le32(4) + "AVI ", "not a WAV file"},
        {"RF64", "RF64" + Le32(0xFFFFFFFF) + "WAVE", "RF64"},
        {"no format", Riff(data), "no format chunk"},
        {"no data", Riff(fmt), "no data chunk"},
        {"empty data", Riff(fmt + Chunk("data", "")), "no samples"},
        {"less than a frame", Riff(fmt + Chunk("data", "abc")), "no samples"},
        {"format cut by the end", Riff("fmt " + Le32(16) + "\x01\x00\x02"), "format chunk too short"},
        {"extensible too short", Riff(Chunk("fmt ", Fmt(kFormatExtensible, 2, 44100, 16)) + data),
         "format chunk too short"},
        {"ADPCM", Riff(Chunk("fmt ", Fmt(2, 2, 44100, 4, 2048)) + data), "compressed audio (Microsoft ADPCM)"},
        {"MP3 in WAV", Riff(Chunk("fmt ", Fmt(0x55, 2, 44100, 0, 1)) + data), "compressed audio (MP3)"},
        {"nine channels", Riff(Chunk("fmt ", Fmt(1, 9, 44100, 16)) + data), "9 channels (1 to 8 play)"},
        {"data overruns before the format", Riff(Chunk("data", "abcd", 1000) + fmt), "no format chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaveLayout layout;
        std::string error;
        EXPECT_FALSE(ParseWalked(Source(c.file), &layout, &error));
        // The table gives a part of the message, so its wording around that part may change.
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
}

// A compressed WAV is refused, with what a codec needs to decode it: the format chunk as stored, where
// the samples are, and the frame count of its 'fact' chunk.
TEST(WaveParse, CompressedFilesKeepWhatACodecNeeds)
{
    // The block size of 256 and the 505 samples per block belong together: 4 header bytes, then
    // 252 bytes with two samples each, and the one sample in the header make 252 * 2 + 1 = 505.
    // The 512 data bytes are two blocks, hence the 1010 frames in the fact chunk.
    const std::string ima = Fmt(0x11, 1, 8000, 4, 256) + Le16(2) + Le16(505);  // 20 bytes, samples per block
    const std::string data(512, '\x11');
    const struct {
        const char* name;
        std::string file;
        bool haveData;
        uint64_t dataBytes;
        uint32_t factFrames;
    } cases[] = {
        {"fact before the data", Riff(Chunk("fmt ", ima) + Chunk("fact", Le32(1010)) + Chunk("data", data)), true, 512,
         1010},
        {"no fact", Riff(Chunk("fmt ", ima) + Chunk("data", data)), true, 512, 0},
        {"data cut by the end", Riff(Chunk("fmt ", ima) + Chunk("data", data, 4096)), true, 512, 0},
        {"no data", Riff(Chunk("fmt ", ima) + Chunk("fact", Le32(1010))), false, 0, 1010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaveLayout layout;
        std::string error;
        // The parse fails, yet the layout has to be filled in. A caller may go by
        // layout.compressed after the refusal, so these fields must not be left empty on the way
        // out.
        EXPECT_FALSE(ParseWalked(Source(c.file), &layout, &error));
        EXPECT_TRUE(layout.wave);
        EXPECT_TRUE(layout.compressed);
        EXPECT_EQ(error, "compressed audio (IMA ADPCM) is not supported");
        // The bytes are compared with the extension behind the 16 common ones. The samples per
        // block are stored there, and a decoder cannot do without them.
        EXPECT_EQ(std::string(layout.formatChunk.begin(), layout.formatChunk.end()), ima);
        EXPECT_EQ(layout.haveData, c.haveData);
        // The size is limited to what the file holds: a claim of 4096 is still reported as 512.
        EXPECT_EQ(layout.dataBytes, c.dataBytes);
        EXPECT_EQ(layout.factFrames, c.factFrames);
        if (c.haveData) {
            // The offset counts from the start of the file, so it can be used on the file
            // directly; it must land on the first sample byte and not on the chunk's header.
            EXPECT_EQ(c.file.substr(size_t(layout.dataOffset), 4), "\x11\x11\x11\x11");
        }
    }
    WaveLayout layout;
    std::string error;
    EXPECT_FALSE(ParseWalked(Source("RIFX" + Le32(4) + "WAVE"), &layout, &error));
    EXPECT_FALSE(layout.wave) << "not a RIFF form";
    // wave says that the RIFF WAVE form was recognised, even if the parse then fails. compressed
    // must stay false here, since no codec can help a file that has no samples.
    EXPECT_FALSE(ParseWalked(Source(Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16)))), &layout, &error));
    EXPECT_TRUE(layout.wave);
    EXPECT_FALSE(layout.compressed) << "PCM without data stays refused";
}

// A source that counts the reads at each offset.
struct CountedReads {
    // The source being watched; it does the actual reading.
    ByteSource inner;
    std::vector<uint64_t> offsets;
};

size_t CountedRead(const ByteSource* source, uint64_t offset, void* buffer, size_t size)
{
    // The callback is handed the source it was called through, whose context leads back to the
    // counter. The inner source must be passed its own address in turn, because its callback looks
    // at its own context.
    auto* counted = static_cast<CountedReads*>(source->context);
    counted->offsets.push_back(offset);
    return counted->inner.readAt(&counted->inner, offset, buffer, size);
}

// The layout and the tags come from one walk: the RIFF header and each chunk's header are read once.
TEST(WaveParse, OneWalkFeedsTheLayoutAndTheTags)
{
    const std::string list = Chunk("LIST", "INFO" + Chunk("INAM", "Walked\0"s));
    const std::string fmt = Chunk("fmt ", Fmt(1, 1, 8000, 8)), data = Chunk("data", "\x80\x80");
    // The tag size of 14 is one frame: 10 bytes of header (id, size, two flag bytes) and 4 of
    // body, the encoding byte 0 and "Two".
    const std::string id3 = Chunk("id3 ", "ID3\x03\0\0"s + Syncsafe(14) + "TPE1" + Be32(4) + "\0\0\0Two"s);
    const std::string file = Riff(list + fmt + data + id3);
    CountedReads counted = {Source(file), {}};
    // The source points at counted, so both must live to the end of the test, and the counter must
    // not be moved.
    const ByteSource source = {CountedRead, &counted, file.size()};
    WaveChunks chunks;
    WalkWave(source, &chunks);
    TrackTags tags;
    ReadTags(source, chunks, &tags);
    WaveLayout layout;
    std::string error;
    ASSERT_TRUE(ParseWave(source, chunks, &layout, &error)) << error;
    // Title and artist come from different chunks, one before the audio and one after it, so the
    // walk has to have reached both.
    EXPECT_EQ(tags.title.bytes, "Walked");
    EXPECT_EQ(tags.artist.bytes, "Two");
    EXPECT_EQ(layout.frames, 2u);
    // The start of the RIFF header and of each chunk. The sizes include the 8-byte header and the
    // pad, so adding them up gives the next chunk's start.
    const uint64_t heads[] = {0, 12, 12 + list.size(), 12 + list.size() + fmt.size(),
                              12 + list.size() + fmt.size() + data.size()};
    // Reads of a chunk's body begin further on and are not counted here. A second walk by either
    // reader would show up as a count of 2.
    for (uint64_t head : heads)
        EXPECT_EQ(std::count(counted.offsets.begin(), counted.offsets.end(), head), 1) << "reads at " << head;
}

TEST(WaveParse, ChunkWalkStopsOnAnEndlessFile)
{
    // Nothing but empty chunks: the walk gives up after its cap instead of reading them all.
    std::string file = Riff(std::string(8 * (kMaxRiffChunks + 10), '\0'));
    WaveLayout layout;
    std::string error;
    // Eight zero bytes make a chunk of size 0 with an id of four NULs, and there are ten more of
    // them than the cap allows. Stopping at the cap is not an error of its own; the file fails for
    // the format chunk that was not found.
    EXPECT_FALSE(ParseWalked(Source(file), &layout, &error));
    EXPECT_EQ(error, "no format chunk");
}

// ---- formats and samples ----

TEST(WaveFormat, AcceptedShapesAndRefusals)
{
    // The sample type follows the stored size, not the valid bits: 12 bits in 2 bytes are read as
    // Signed16 and 24 in 4 as Signed32. The 14-byte chunk ends before its bits field, so the depth
    // has to follow from what is left, such as a frame of 1 byte for 1 channel. Rows that do not
    // play give {} as the type, which is not compared.
    const struct {
        const char* name;
        std::string body;
        bool plays;
        SampleType type;
        const char* why;
    } cases[] = {
        {"8-bit", Fmt(1, 1, 8000, 8), true, SampleType::Unsigned8, ""},
        {"16-bit", Fmt(1, 2, 44100, 16), true, SampleType::Signed16, ""},
        {"12 bits in 2 bytes", Fmt(1, 2, 44100, 12), true, SampleType::Signed16, ""},
        {"24-bit", Fmt(1, 2, 96000, 24), true, SampleType::Signed24, ""},
        {"32-bit", Fmt(1, 2, 44100, 32), true, SampleType::Signed32, ""},
        {"float 32", Fmt(3, 2, 44100, 32), true, SampleType::Float32, ""},
        {"float 64", Fmt(3, 1, 44100, 64), true, SampleType::Float64, ""},
        {"eight channels", Fmt(1, 8, 44100, 16), true, SampleType::Signed16, ""},
        {"extensible 24 in 32", FmtExtensible(1, 2, 32, 24, 3), true, SampleType::Signed32, ""},
        {"extensible float 5.1", FmtExtensible(3, 6, 32, 32, 0x3F), true, SampleType::Float32, ""},
        {"old 14-byte chunk", Fmt(1, 1, 8000, 8).substr(0, 14), true, SampleType::Unsigned8, ""},
        {"extensible of another GUID", FmtExtensible(1, 2, 16, 16, 3, false), false, {}, "sub-format"},
        {"more valid bits than stored", FmtExtensible(1, 2, 16, 24, 3), false, {}, "more valid bits (24)"},
        {"frame size wrong", Fmt(1, 2, 44100, 16, 3), false, {}, "frame size (3 bytes)"},
        {"no channels", Fmt(1, 0, 44100, 16, 1), false, {}, "no channels"},
        {"rate 0", Fmt(1, 2, 0, 16), false, {}, "no channels, rate"},
        {"16-bit float", Fmt(3, 2, 44100, 16), false, {}, "16-bit floating-point"},
        {"40-bit PCM", Fmt(1, 1, 44100, 40), false, {}, "40-bit PCM"},
        {"mu-law", Fmt(7, 1, 8000, 8), false, {}, "compressed audio (mu-law)"},
        {"unknown code", Fmt(0x1234, 1, 8000, 8), false, {}, "format 0x1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing must succeed for the refused rows as well. Whether a format can be read and
        // whether it plays are two questions, and the reason comes from the second.
        WaveFormat format = FormatOf(c.body);
        SampleType type{};
        std::string why;
        EXPECT_EQ(PlayableSampleType(format, &type, &why), c.plays) << why;
        if (c.plays)
            EXPECT_EQ(int(type), int(c.type));
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << "why: " << why;
    }
}

// Channels are stored in the order of the mask's bits, lowest first, with 0x1 as front left and
// 0x2 as front right. A mask of 0x2 | 0x4 makes channel 0 the front right, and the absent left
// takes it too. With neither bit set, or no mask, the first two channels are used; mono feeds both
// sides.
TEST(WaveFormat, FrontChannelsFollowTheSpeakerMask)
{
    const struct {
        const char* name;
        std::string body;
        int left, right;
    } cases[] = {
        {"mono feeds both", Fmt(1, 1, 8000, 16), 0, 0},
        {"stereo", Fmt(1, 2, 8000, 16), 0, 1},
        {"six, no mask", Fmt(1, 6, 8000, 16), 0, 1},
        {"5.1 mask", FmtExtensible(1, 6, 16, 16, 0x3F), 0, 1},
        {"mask of no front pair", FmtExtensible(1, 3, 16, 16, 0x4 | 0x10 | 0x20), 0, 1},
        {"front left and centre only", FmtExtensible(1, 2, 16, 16, 0x1 | 0x4), 0, 0},
        {"front right and centre only", FmtExtensible(1, 2, 16, 16, 0x2 | 0x4), 0, 0},
        {"mask naming more speakers than channels", FmtExtensible(1, 2, 16, 16, 0x4 | 0x8 | 0x1 | 0x2), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is no channel, so a side that was not written shows up as a failure.
        int left = -1, right = -1;
        FrontChannels(FormatOf(c.body), &left, &right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

// The value's bytes as they lie in memory, which is the little-endian order of a WAV file only on
// a little-endian machine.
std::string F32(float v)
{
    std::string out(4, '\0');
    memcpy(out.data(), &v, 4);
    return out;
}

std::string F64(double v)
{
    std::string out(8, '\0');
    memcpy(out.data(), &v, 8);
    return out;
}

// Both results are the sample scaled, floored and limited to the range. The byte is 128 plus 128
// times the value, the PCM is 32768 times the value. A quarter, 0x20000000 in 32 bits, gives 128 +
// 32 = 160 and 8192; 1.0 would give 256 and 32768 and is held at 255 and 32767. NaN becomes
// silence.
TEST(WaveFormat, EverySampleTypeToWaveformByteAndPcm16)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        SampleType type;
        std::string sample;
        uint8_t byte;
        int16_t pcm;
    } cases[] = {
        {"u8 top", SampleType::Unsigned8, "\xFF", 255, 0x7F00},
        {"u8 bottom", SampleType::Unsigned8, std::string(1, '\0'), 0, -32768},
        {"u8 silence", SampleType::Unsigned8, "\x80", 128, 0},
        {"s16 top", SampleType::Signed16, Le16(0x7FFF), 255, 32767},
        {"s16 bottom", SampleType::Signed16, Le16(0x8000), 0, -32768},
        {"s16 -1", SampleType::Signed16, Le16(0xFFFF), 127, -1},
        {"s24 top", SampleType::Signed24, "\xFF\xFF\x7F", 255, 32767},
        {"s24 bottom", SampleType::Signed24, std::string("\0\0\x80", 3), 0, -32768},
        {"s24 small", SampleType::Signed24, std::string("\x00\x01\x00", 3), 128, 1},
        {"s24 -1", SampleType::Signed24, "\xFF\xFF\xFF", 127, -1},
        {"s32 top", SampleType::Signed32, Le32(0x7FFFFFFF), 255, 32767},
        {"s32 bottom", SampleType::Signed32, Le32(0x80000000), 0, -32768},
        {"s32 quarter", SampleType::Signed32, Le32(0x20000000), 160, 8192},
        {"f32 1.0", SampleType::Float32, F32(1.0f), 255, 32767},
        {"f32 -1.0", SampleType::Float32, F32(-1.0f), 0, -32768},
        {"f32 0", SampleType::Float32, F32(0.0f), 128, 0},
        {"f32 0.5", SampleType::Float32, F32(0.5f), 192, 16384},
        {"f32 -0.25", SampleType::Float32, F32(-0.25f), 96, -8192},
        // Floored, not cut toward zero: -0.3 is -38.4 of 128 (byte 89) and -9830.4 of 32768.
        {"f32 -0.3 floors", SampleType::Float32, F32(-0.3f), 89, -9831},
        {"f64 -1/256 floors", SampleType::Float64, F64(-1.0 / 256), 127, -128},
        {"f32 0.3 floors", SampleType::Float32, F32(0.3f), 166, 9830},
        {"f32 over full scale", SampleType::Float32, F32(3.0f), 255, 32767},
        {"f32 NaN", SampleType::Float32, F32(float(nan)), 128, 0},
        {"f64 1.0", SampleType::Float64, F64(1.0), 255, 32767},
        {"f64 -inf", SampleType::Float64, F64(-inf), 0, -32768},
        {"f64 small", SampleType::Float64, F64(1e-300), 128, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sample with a NUL in it needs its length given, or the literal ends early. This stops
        // a row that is too short before the converters read past its end.
        ASSERT_EQ(c.sample.size(), size_t(SampleBytes(c.type)));
        EXPECT_EQ(int(WaveformByte(c.type, U8(c.sample))), int(c.byte));
        EXPECT_EQ(Pcm16Sample(c.type, U8(c.sample)), c.pcm);
    }
}

TEST(WaveFormat, ConversionPicksTheFrontChannelsOfEachFrame)
{
    // Six channels of 24 bits, every sample distinct; the mask puts the front pair at 0 and 1.
    WaveFormat format = FormatOf(FmtExtensible(1, 6, 24, 24, 0x3F));
    // Samples are little-endian, so the third byte is the highest. It holds 0x10 times the channel
    // plus the frame, at most 0x52, which stays positive. Each value thus tells which channel and
    // which frame it came from.
    std::string frames;
    for (int frame = 0; frame < 3; ++frame)
        for (int channel = 0; channel < 6; ++channel)
            frames += std::string{char(0), char(0), char(0x10 * channel + frame)};
    uint8_t left[3], right[3];
    ConvertToWaveform({format, SampleType::Signed24}, U8(frames), 3, left, right);
    // The stereo output is interleaved, left before right, so three frames need six values.
    int16_t stereo[6], mono[3];
    ConvertToPcm16({format, SampleType::Signed24}, U8(frames), 3, 2, stereo);
    ConvertToPcm16({format, SampleType::Signed24}, U8(frames), 3, 1, mono);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(left[frame], 128 + frame);
        // For frame 2 the right sample's top byte is 0x12: as a waveform byte that is 128 + 18 =
        // 146, as PCM 0x1200.
        EXPECT_EQ(right[frame], 128 + 0x10 + frame);
        EXPECT_EQ(stereo[2 * frame], int16_t(frame << 8));
        EXPECT_EQ(stereo[2 * frame + 1], int16_t((0x10 + frame) << 8));
        // Mono output is the left front channel alone, not a mix of the two sides.
        EXPECT_EQ(mono[frame], int16_t(frame << 8));
    }
}

TEST(WaveFormat, WhatTheDeviceIsAskedToPlay)
{
    // KSAUDIO_SPEAKER_*: FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
    const uint32_t speakers[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    // The mask for a file without one is picked by the channel count and has one bit set for each
    // channel: 0x4 for mono, 0x3 for stereo, 0x3F for six.
    for (int channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels of 24 bits, no mask");
        const DeviceFormat d = OwnDeviceFormat({FormatOf(Fmt(1, uint16_t(channels), 48000, 24)), SampleType::Signed24});
        EXPECT_TRUE(d.extensible);
        EXPECT_EQ(d.channelMask, speakers[channels - 1]) << "a device needs to know where each channel goes";
        EXPECT_EQ(d.blockAlign, 3 * channels);
    }
    const struct {
        const char* name;
        std::string fmt;
        SampleType type;
        bool extensible, floatSamples;
        // bits is the stored size of a sample and validBits the part of it in use. The plain form
        // has no field for the second, so it is 0 there.
        uint16_t bits, validBits;
        uint32_t mask;
    } cases[] = {
        {"16-bit stereo: plain PCM", Fmt(1, 2, 44100, 16), SampleType::Signed16, false, false, 16, 0, 0},
        {"8-bit mono: plain PCM", Fmt(1, 1, 11025, 8), SampleType::Unsigned8, false, false, 8, 0, 0},
        {"16-bit six channels: extensible, 5.1", Fmt(1, 6, 44100, 16), SampleType::Signed16, true, false, 16, 16, 0x3F},
        {"the file's own mask kept", FmtExtensible(1, 6, 16, 16, 0x60F), SampleType::Signed16, true, false, 16, 16,
         0x60F},
        {"20 valid bits in 24", FmtExtensible(1, 2, 24, 20, 0x3), SampleType::Signed24, true, false, 24, 20, 0x3},
        {"12 bits in 16: extensible", Fmt(1, 2, 44100, 12, 4), SampleType::Signed16, true, false, 16, 12, 0x3},
        {"float", Fmt(3, 2, 44100, 32), SampleType::Float32, true, true, 32, 32, 0x3},
        {"64-bit float", Fmt(3, 1, 44100, 64), SampleType::Float64, true, true, 64, 64, 0x4},
    };
    // The plain form is enough for 8-bit or 16-bit PCM in one or two channels with all bits in
    // use. Float samples, unused bits, more channels or a deeper sample need the extensible form.
    // A mask from the file is passed on as it is, 0x60F for example, and not replaced by the usual
    // one for six channels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WaveFormat format = FormatOf(c.fmt);
        const DeviceFormat d = OwnDeviceFormat({format, c.type});
        EXPECT_EQ(d.extensible, c.extensible);
        EXPECT_EQ(d.floatSamples, c.floatSamples);
        EXPECT_EQ(d.bitsPerSample, c.bits);
        EXPECT_EQ(d.validBits, c.validBits);
        EXPECT_EQ(d.channelMask, c.mask);
        EXPECT_EQ(d.channels, format.channels);
        EXPECT_EQ(d.sampleRate, format.sampleRate);
        // The 16-bit form has at most two channels and keeps the sample rate, so a frame of the
        // file is still one frame at the device. Six channels become two, in frames of 4 bytes.
        const DeviceFormat pcm = Pcm16DeviceFormat(format);
        EXPECT_FALSE(pcm.extensible);
        EXPECT_EQ(pcm.bitsPerSample, 16);
        EXPECT_EQ(pcm.channels, format.channels >= 2 ? 2 : 1);
        EXPECT_EQ(pcm.blockAlign, 2 * pcm.channels);
        EXPECT_EQ(pcm.sampleRate, format.sampleRate);
    }
}

// ---- text ----

TEST(TextCodec, Utf8ValidityAndCutting)
{
    // Each refused row breaks one rule. C0 AF and E0 80 AF spell the slash in more bytes than it
    // needs, ED A0 80 is the surrogate U+D800, and F4 90 80 80 would be U+110000. A lone E9
    // announces two more bytes that do not come, which is how cp1252 text is usually told from
    // UTF-8.
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ASCII", "plain", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x99\xAB\xF0\x9F\x8E\xB5", true},
        {"cp1252 e-acute", "Caf\xE9", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x99", false},
        {"lone continuation", "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    }
    // Five bytes: two letters and one character of three. A limit of 3 or 4 falls inside that
    // character, so the cut moves back to 2; a limit of 5 keeps it whole.
    const std::string note = "ab\xE2\x99\xAB";
    EXPECT_EQ(Utf8PrefixLength(note.data(), 5), 5u);
    EXPECT_EQ(Utf8PrefixLength(note.data(), 4), 2u);
    EXPECT_EQ(Utf8PrefixLength(note.data(), 3), 2u);
    EXPECT_EQ(Utf8PrefixLength(note.data(), 2), 2u);
}

TEST(TextCodec, Utf16AndWideToUtf8)
{
    const uint8_t pair[] = {0x3C, 0xD8, 0xB5, 0xDF, 'A', 0};  // U+1F3B5, then A
    // D83C and DFB5 are a surrogate pair: 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. In the
    // expected text the A is a literal of its own, because a hex escape would take it as one more
    // digit.
    EXPECT_EQ(Utf8FromUtf16Bytes(pair, sizeof pair, false), "\xF0\x9F\x8E\xB5" "A");
    const uint8_t lone[] = {0x00, 0xD8, 'A', 0, 0x12};  // unpaired high surrogate; odd last byte dropped
    // The lone surrogate becomes U+FFFD and must not swallow the unit behind it, so the A
    // survives.
    EXPECT_EQ(Utf8FromUtf16Bytes(lone, sizeof lone, false), "\xEF\xBF\xBD" "A");
    const uint8_t big[] = {0x26, 0x6B};
    EXPECT_EQ(Utf8FromUtf16Bytes(big, 2, true), "\xE2\x99\xAB");
    EXPECT_EQ(Utf8FromWideText(L"\x00fc\x266b"), "\xC3\xBC\xE2\x99\xAB");
}

// ---- tags ----

struct TagCase {
    const char* name;
    std::string file;
    std::string title, artist, album;
    // False means that the title is kept as its raw bytes because they are not valid UTF-8. Files
    // without a title are expected to give true.
    bool titleUtf8 = true;
};

// Besides the row's own values, this checks three rules on all the fields of every row: no NUL in
// the text, no text longer than the cap, and valid UTF-8 wherever the flag says so.
void ExpectTags(const TagCase& c)
{
    SCOPED_TRACE(c.name);
    TrackTags tags;
    ReadWalkedTags(Source(c.file), &tags);
    EXPECT_EQ(tags.title.bytes, c.title);
    EXPECT_EQ(tags.artist.bytes, c.artist);
    EXPECT_EQ(tags.album.bytes, c.album);
    EXPECT_EQ(tags.title.utf8, c.titleUtf8);
    for (const TagText* t : {&tags.title, &tags.artist, &tags.album}) {
        EXPECT_EQ(t->bytes.find('\0'), std::string::npos) << "a NUL in the text";
        EXPECT_LE(t->bytes.size(), kMaxTagTextBytes);
        // The reverse is not checked: text marked as not UTF-8 is to be converted by whoever shows
        // it.
        if (t->utf8)
            EXPECT_TRUE(IsValidUtf8(t->bytes)) << t->bytes;
    }
}

// The frame header changes with the version. v2.2 has a three-letter id, a three-byte size and no
// flags, so the flags argument has no effect there. v2.3 has four letters, a plain size and two
// flag bytes; v2.4 has the same with a syncsafe size.
std::string Id3Frame(int major, const char* id, const std::string& body, uint16_t flags = 0)
{
    if (major == 2)
        return std::string(id, 3) + Be32(uint32_t(body.size())).substr(1) + body;
    return std::string(id, 4) + (major == 4 ? Syncsafe(uint32_t(body.size())) : Be32(uint32_t(body.size()))) +
           char(flags >> 8) + char(flags) + body;
}

// The header is ten bytes: "ID3", version, revision, flags and a syncsafe size. The size leaves
// out these ten bytes, and a footer as well.
std::string Id3(int major, const std::string& frames, uint8_t flags = 0, int64_t claimed = -1)
{
    return "ID3" + std::string{char(major), 0, char(flags)} +
           Syncsafe(claimed >= 0 ? uint32_t(claimed) : uint32_t(frames.size())) + frames;
}

std::string Info(const std::string& items)
{
    return Chunk("LIST", "INFO" + items);
}

// The smallest WAV that plays, two frames of 8-bit mono silence, with room for chunks on either
// side of it.
std::string Wave(const std::string& before, const std::string& after = "")
{
    return Riff(before + Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", "\x80\x80") + after);
}

// INFO goes first and an id3 chunk fills only the fields INFO left empty, which is how one row
// ends with a title from one and an artist from the other. Text ends at its first NUL, so "junk"
// behind padding is never shown. An item that claims more than its list holds is cut to what is
// there.
TEST(TagReader, RiffInfo)
{
    // Two letters and then characters of three bytes, so the cut may fall only at 2 plus a
    // multiple of 3. Were the cap 100, the expected length would be 2 + 98 / 3 * 3 = 98.
    const std::string longUtf8 = [] {
        std::string s = "ab";
        while (s.size() < 2000)
            s += "\xE2\x99\xAB";  // the cap falls inside one of these
        return s;
    }();
    const TagCase cases[] = {
        {"UTF-8 as UTF-8", Wave(Info(Chunk("INAM", "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu\0"s) + Chunk("IART", "Zaz\0"s))),
         "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu", "Zaz", ""},
        {"cp1252 stays ANSI", Wave(Info(Chunk("INAM", "J\xE4vla\0"s))), "J\xE4vla", "", "", false},
        {"NUL and padding dropped", Wave(Info(Chunk("INAM", "Title\0\0\0junk"s) + Chunk("IPRD", "Album\0"s))),
         "Title", "", "Album"},
        {"no NUL at all", Wave(Info(Chunk("IART", "Artist"))), "", "Artist", ""},
        {"after the data chunk", Wave("", Info(Chunk("INAM", "Late\0"s))), "Late", "", ""},
        {"300 characters kept whole", Wave(Info(Chunk("INAM", std::string(300, 'x')))),
         std::string(300, 'x'), "", ""},
        {"capped without a cut character", Wave(Info(Chunk("INAM", longUtf8))),
         longUtf8.substr(0, 2 + (kMaxTagTextBytes - 2) / 3 * 3), "", ""},
        {"item overruns its list", Wave(Info("INAM" + Le32(1000) + "Cut")), "Cut", "", ""},
        {"list of another type", Wave(Chunk("LIST", "adtl" + Chunk("INAM", "No\0"s))), "", "", ""},
        {"list too short for its type", Wave(Chunk("LIST", "IN")), "", "", ""},
        {"id3 chunk fills what INFO lacks",
         Wave(Info(Chunk("INAM", "Info\0"s)),
              Chunk("id3 ", Id3(3, Id3Frame(3, "TIT2", "\0Id"s) + Id3Frame(3, "TPE1", "\0Ar"s)))),
         "Info", "Ar", ""},
    };
    for (const TagCase& c : cases)
        ExpectTags(c);
}

TEST(TagReader, Id3v2VersionsAndEncodings)
{
    // Stands for the audio behind a tag: sync bytes, then zeros. A reader that runs past its tag
    // finds nothing here that could pass for a frame.
    const std::string mp3 = "\xFF\xFB\x90\x00" + std::string(200, '\0');
    // The first byte of a text frame names its encoding: 0 is Latin-1, 1 is UTF-16 with a byte
    // order mark, 2 is big-endian UTF-16 without one, and 3 is UTF-8. The s suffix keeps the NULs
    // inside the literals.
    const std::string utf16le = "\x01\xFF\xFE" "C\0a\0f\0\xE9\0\0\0"s;                   // Café, BOM, NUL
    const std::string utf16be = "\x01\xFE\xFF" "\0J\0\xE4"s;                             // Jä, big-endian BOM
    // Unsynchronisation stores a 00 after an FF, so these 7 bytes take 9 in the file. In v2.3 the
    // frame's size is the one before that step, and the row therefore says 7. In v2.4 it is the
    // stored size, 8 or 9 in the rows below. Mixing up the two would put the next frame at the
    // wrong place.
    const std::string unsyncText = "\x01\xFF\xFE" "\xFF\0\0\0"s;                         // ÿ: FF 00 in the text
    // The v2.3 extended header gives a size without its own four bytes (6, then 6 bytes); the v2.4
    // one counts itself (6, then 2 bytes). 0xFFFFFFFC plus those four is 0 in 32 bits, hence the
    // refusal. In the last row the size 129 is stored as 00 00 00 81, whose top bit no syncsafe
    // number has, so it is read as a plain number: the encoding byte and 128 letters.
    const TagCase cases[] = {
        {"v2.3 Latin-1 and UTF-16",
         Id3(3, Id3Frame(3, "TIT2", "\0Title"s) + Id3Frame(3, "TPE1", utf16le) + Id3Frame(3, "TALB", utf16be)) + mp3,
         "Title", "Caf\xC3\xA9", "J\xC3\xA4"},
        {"v2.4 UTF-8, UTF-16BE, several values",
         Id3(4, Id3Frame(4, "TIT2", "\x03\xE2\x99\xAB Song\0Second"s) + Id3Frame(4, "TPE1", "\x02\0B\0y"s) +
                    Id3Frame(4, "TALB", "\x03" + std::string(200, 'a'))) +
             mp3,
         "\xE2\x99\xAB Song", "By", std::string(200, 'a')},
        {"v2.2 three-letter frames", Id3(2, Id3Frame(2, "TT2", "\0Old"s) + Id3Frame(2, "TP1", "\0Timer"s)) + mp3,
         "Old", "Timer", ""},
        {"Latin-1 bytes that are not UTF-8 stay ANSI", Id3(3, Id3Frame(3, "TIT2", "\0Caf\xE9"s)) + mp3, "Caf\xE9",
         "", "", false},
        {"v2.3 unsynchronised as a whole",
         Id3(3, "TIT2" + Be32(uint32_t(unsyncText.size())) + "\0\0"s + "\x01\xFF\0\xFE\xFF\0\0\0\0"s, 0x80) + mp3,
         "\xC3\xBF", "", ""},
        {"v2.4 frame unsynchronisation",
         Id3(4, "TIT2" + Syncsafe(8) + "\0\x02"s + "\x01\xFF\0\xFE\xFF\0\0\0"s) + mp3, "\xC3\xBF", "", ""},
        // ÿA in UTF-16 is FF FE FF 00 41 00, stored FF 00 FE FF 00 00 41 00: resynchronised twice, the
        // FF 00 of the ÿ would lose its 00 as well.
        {"v2.4 unsynchronised as a whole: each frame resynchronised once",
         Id3(4, "TIT2" + Syncsafe(9) + "\0\0"s + "\x01\xFF\0\xFE\xFF\0\0\x41\0"s, 0x80) + mp3, "\xC3\xBF" "A", "", ""},
        {"v2.4 unsynchronised as a whole and by the frame's flag: still once",
         Id3(4, "TIT2" + Syncsafe(9) + "\0\x02"s + "\x01\xFF\0\xFE\xFF\0\0\x41\0"s, 0x80) + mp3, "\xC3\xBF" "A", "",
         ""},
        {"v2.3 extended header", Id3(3, Be32(6) + "\0\0\0\0\0\0"s + Id3Frame(3, "TIT2", "\0Ext"s), 0x40) + mp3,
         "Ext", "", ""},
        {"v2.3 extended header size that wraps to 0 with its field: refused",
         Id3(3, Be32(0xFFFFFFFC) + "\0\0\0\0\0\0"s + Id3Frame(3, "TIT2", "\0Abc"s), 0x40) + mp3, "", "", ""},
        {"v2.4 extended header, its size counting itself",
         Id3(4, Syncsafe(6) + "\x01\0"s + Id3Frame(4, "TIT2", "\x03" "Ext4"s), 0x40) + mp3, "Ext4", "", ""},
        {"v2.4 footer: the tag after it still found",
         Id3(4, Id3Frame(4, "TIT2", "\x03" "Head"s), 0x10) + "3DI\x04\0\x10"s + Syncsafe(15) +
             Id3(3, Id3Frame(3, "TPE1", "\0Next"s)) + mp3,
         "Head", "Next", ""},
        {"UTF-16 without a byte order mark: little-endian", Id3(3, Id3Frame(3, "TIT2", "\x01" "N\0o\0"s)) + mp3, "No",
         "", ""},
        {"UTF-16 of odd length: the half unit dropped", Id3(3, Id3Frame(3, "TIT2", "\x01\xFF\xFE" "A\0B"s)) + mp3, "A",
         "", ""},
        {"compressed and encrypted frames skipped",
         Id3(3, Id3Frame(3, "TIT2", "\0zlib"s, 0x0080) + Id3Frame(3, "TPE1", "\0key"s, 0x0040) +
                    Id3Frame(3, "TALB", "\x05\0Grouped"s, 0x0020)) +
             mp3,
         "", "", "Grouped"},
        {"first frame wins", Id3(3, Id3Frame(3, "TIT2", "\0One"s) + Id3Frame(3, "TIT2", "\0Two"s)) + mp3, "One", "",
         ""},
        {"frame past the tag stops the walk",
         Id3(3, Id3Frame(3, "TIT2", "\0Ok"s) + "TPE1" + Be32(5000) + "\0\0\0Gone"s) + mp3, "Ok", "", ""},
        // Its size measured from the frame's header would let it take the ten bytes after the tag.
        {"frame ending ten bytes past the tag: dropped",
         Id3(3, Id3Frame(3, "TIT2", "\0Ok"s) + "TPE1" + Be32(15) + "\0\0\0Over"s) + mp3, "Ok", "", ""},
        {"tag past the end of the file", Id3(3, Id3Frame(3, "TIT2", "\0Short"s), 0, 100000), "Short", "", ""},
        {"padding ends the frames", Id3(3, Id3Frame(3, "TIT2", "\0T"s) + std::string(64, '\0')) + mp3, "T", "", ""},
        {"unknown encoding skipped", Id3(3, Id3Frame(3, "TIT2", "\x07Odd"s)) + mp3, "", "", ""},
        {"empty frame", Id3(3, Id3Frame(3, "TIT2", "")) + mp3, "", "", ""},
        {"version 5 skipped whole", Id3(5, Id3Frame(3, "TIT2", "\0New"s)) + mp3, "", "", ""},
        {"bad syncsafe size: no tag", "ID3\x03\0\0\x80\0\0\0" + Id3Frame(3, "TIT2", "\0X"s), "", "", ""},
        {"plain v2.4 sizes as old writers left them",
         Id3(4, "TIT2" + Be32(0x80 + 1) + "\0\0\0"s + std::string(0x80, 'p')) + mp3,
         std::string(0x80, 'p'), "", ""},
    };
    for (const TagCase& c : cases)
        ExpectTags(c);
}

TEST(TagReader, Id3v2UnsynchronisedBeyondTheCapKeepsItsFirstFrames)
{
    // A title, then cover art that runs past the cap, then a frame beyond it: the title is read, the
    // walk stops at the art, and the whole tag is skipped.
    std::string art(kMaxUnsynchronisedTag + 10, '\0');
    for (size_t i = 0; i < art.size(); i += 64)
        art[i] = '\xFF';  // each followed by the zero unsynchronisation adds
    // The order matters: the title ends before the cap, the art crosses it and the artist begins
    // beyond it. Moving the title behind the art would make it unreadable too.
    const std::string frames = Id3Frame(3, "TIT2", "\0Big"s) + Id3Frame(3, "APIC", art) + Id3Frame(3, "TPE1", "\0Lost"s);
    const std::string file = Id3(3, frames, 0x80);
    TrackTags tags;
    // The result is the tag's length in the file, the ten header bytes and the stored frames,
    // however little of them was decoded. The search for what follows the tag goes on from there,
    // so a shorter answer would land in the middle of the cover art.
    EXPECT_EQ(ReadId3v2(Source(file), 0, &tags), 10 + frames.size());
    EXPECT_EQ(tags.title.bytes, "Big");
    EXPECT_EQ(tags.artist.bytes, "");
}

TEST(TagReader, Id3v2LengthCountsTheFooter)
{
    // The frame is 10 + 2 = 12 bytes. The v2.4 tag is therefore 10 + 12 + 10 = 32 bytes long and
    // the v2.3 one 22, although both have the same flag bit set.
    const std::string frames = Id3Frame(4, "TIT2", "\x03T"s);
    TrackTags tags;
    EXPECT_EQ(ReadId3v2(Source(Id3(4, frames, 0x10) + "3DI\x04\0\x10"s + Syncsafe(uint32_t(frames.size()))), 0, &tags),
              10 + frames.size() + 10);
    EXPECT_EQ(ReadId3v2(Source(Id3(3, frames, 0x10)), 0, &tags), 10 + frames.size()) << "v2.3 has no footer";
}

// ID3v1 is the last 128 bytes of a file: "TAG", three fields of 30, and 35 bytes for the year, the
// comment and the genre, 3 + 90 + 35 = 128.
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album)
{
    auto field = [](std::string s) {
        // Brings the field to exactly 30 bytes: shorter text is padded with spaces and longer text
        // is cut. The reader has to drop that padding again.
        s.resize(30, ' ');
        return s;
    };
    std::string tag = "TAG" + field(title) + field(artist) + field(album) + std::string(35, '\0');
    return tag.substr(0, 128);
}

std::string Flac(const std::string& comments, uint32_t count, uint32_t vendorLength = 3)
{
    // Lengths inside the comment block are little-endian, while the block headers around it are
    // big-endian. The vendor text is always the three bytes "lib"; count and vendorLength may
    // claim something else, to see that the reader stops at the end of the block.
    std::string vorbis = Le32(vendorLength) + "lib" + Le32(count) + comments;
    std::string streamInfo(34, '\0');
    // A STREAMINFO block of 34 bytes, type 0, then the comment block. Its 0x84 is type 4 with the
    // top bit marking the last block. FF F8 is where the audio would begin.
    return "fLaC" + std::string("\x00", 1) + Be32(34).substr(1) + streamInfo + "\x84" +
           Be32(uint32_t(vorbis.size())).substr(1) + vorbis + "\xFF\xF8";
}

std::string Comment(const std::string& text)
{
    return Le32(uint32_t(text.size())) + text;
}

// Sources are combined field by field and not as a whole. With ID3v2 holding only a title, the
// artist still comes from ID3v1. A count of 0xFFFFFFFF must not drive the reader, which has to
// stop when the block is used up.
TEST(TagReader, Id3v1AndFlac)
{
    const std::string mp3(300, '\x55');
    const TagCase cases[] = {
        {"ID3v1 fields trimmed", mp3 + Id3v1("Title", "Artist\0junk"s, "Album   "), "Title", "Artist", "Album"},
        {"ID3v1 in cp1252", mp3 + Id3v1("J\xE4vla", "", ""), "J\xE4vla", "", "", false},
        {"ID3v2 wins over ID3v1", Id3(3, Id3Frame(3, "TIT2", "\0Two"s)) + mp3 + Id3v1("One", "Art", ""), "Two",
         "Art", ""},
        {"too short for ID3v1", "TAG", "", "", ""},
        {"Vorbis comments", Flac(Comment("title=Lied") + Comment("ARTIST=K\xC3\xBCnstler") + Comment("Album=LP"), 3),
         "Lied", "K\xC3\xBCnstler", "LP"},
        {"Vorbis first value wins", Flac(Comment("TITLE=A") + Comment("TITLE=B"), 2), "A", "", ""},
        {"Vorbis key needs its equals sign", Flac(Comment("TITLEX=No") + Comment("TITLE"), 2), "", "", ""},
        {"Vorbis text not UTF-8 stays ANSI", Flac(Comment("TITLE=Caf\xE9"), 1), "Caf\xE9", "", "", false},
        {"Vorbis count larger than the block", Flac(Comment("TITLE=Only"), 0xFFFFFFFF), "Only", "", ""},
        {"Vorbis comment past the block", Flac(Le32(0x7FFFFFFF) + "TITLE=x", 1), "", "", ""},
        {"Vorbis vendor past the block", Flac(Comment("TITLE=x"), 1, 0xFFFFFFF0), "", "", ""},
        {"FLAC after an ID3v2 tag", Id3(3, Id3Frame(3, "TPE1", "\0Pre"s)) + Flac(Comment("TITLE=F"), 1), "F", "Pre",
         ""},
        {"FLAC block past the end", "fLaC\x04\xFF\xFF\xFF" + Le32(1), "", "", ""},
    };
    for (const TagCase& c : cases)
        ExpectTags(c);
}

// Ogg pages of one stream carrying the packets, at most perPage lacing values to a page; no checksums
// (the reader does not check them).
std::vector<std::string> OggPages(uint32_t serial, const std::vector<std::string>& packets, size_t perPage = 255)
{
    std::vector<std::pair<uint8_t, std::string>> segments;  // lacing value, bytes
    for (const std::string& packet : packets) {
        size_t at = 0;
        // A packet is cut into pieces of 255 bytes, and a lacing value below 255 ends it. 600
        // bytes give 255, 255, 90.
        for (; packet.size() - at >= 255; at += 255)
            segments.push_back({255, packet.substr(at, 255)});
        // Pushed even when nothing is left: a packet of 510 bytes needs 255, 255, 0, or it would
        // seem to go on into the next packet.
        segments.push_back({uint8_t(packet.size() - at), packet.substr(at)});
    }
    std::vector<std::string> pages;
    bool continued = false;
    for (size_t i = 0; i < segments.size(); i += perPage) {
        const size_t n = std::min(perPage, segments.size() - i);
        std::string lacing, body;
        for (size_t k = 0; k < n; ++k) {
            lacing += char(segments[i + k].first);
            body += segments[i + k].second;
        }
        // Bit 1 says that the page opens in the middle of a packet, bit 2 that it is the first of
        // its stream.
        const char flags = char((continued ? 1 : 0) | (i == 0 ? 2 : 0));
        // The header's fields in order: version, flags, eight bytes of position, the stream's
        // serial, the page number, the checksum and the number of lacing values. That number has
        // one byte, so perPage must not exceed 255.
        pages.push_back("OggS"s + '\0' + flags + std::string(8, '\0') + Le32(serial) + Le32(uint32_t(pages.size())) +
                        Le32(0) + char(n) + lacing + body);
        // A page that ends on a value of 255 leaves its packet open, and the next page has to say
        // that it continues it.
        continued = segments[i + n - 1].first == 255;
    }
    return pages;
}

std::string Joined(const std::vector<std::string>& pages)
{
    std::string out;
    for (const std::string& page : pages)
        out += page;
    return out;
}

std::string VorbisBlock(const std::vector<std::string>& comments, uint32_t count = 0xFFFFFFFF)
{
    // The default count stands for the true number of comments; another value is written as a
    // false claim. "Xiph.O" is the six-byte vendor text. The same block serves Vorbis and Opus,
    // which differ in the packet's first bytes.
    std::string out = Le32(6) + "Xiph.O" + Le32(count == 0xFFFFFFFF ? uint32_t(comments.size()) : count);
    for (const std::string& comment : comments)
        out += Comment(comment);
    return out;
}

// A Vorbis stream opens with three header packets, marked 1, 3 and 5 before the word "vorbis"; the
// comments are in the second. What these two hold after the mark is filler of a plausible length.
const std::string kVorbisId = "\x01vorbis" + std::string(23, '\x01'), kVorbisSetup = "\x05vorbis" + std::string(40, 's');
const std::string kOpusHead = "OpusHead\x01\x02" + std::string(9, '\0');

std::string OggVorbis(const std::vector<std::string>& comments, uint32_t serial = 0x1234, size_t perPage = 255)
{
    // The 1 after the block is the framing bit that ends a Vorbis comment header. With perPage at
    // 1 each lacing value gets a page of its own, so a long comment packet is spread over several.
    return Joined(OggPages(serial, {kVorbisId, "\x03vorbis" + VorbisBlock(comments) + "\x01", kVorbisSetup}, perPage));
}

TEST(TagReader, OggVorbisAndOpusComments)
{
    // This comment alone is longer than the cap on the packet. The title before it can still be
    // read whole, while the artist behind it lies out of reach.
    const std::string bigComment = "DESCRIPTION=" + std::string(kMaxOggCommentPacket, 'd');
    // Two streams whose pages alternate: the first stream's comments are the file's.
    const std::vector<std::string> ours = OggPages(1, {kVorbisId, "\x03vorbis" + VorbisBlock({"TITLE=Ours"}), kVorbisSetup}, 1);
    const std::vector<std::string> theirs =
        OggPages(2, {kVorbisId, "\x03vorbis" + VorbisBlock({"TITLE=Theirs", "ARTIST=Them"}), kVorbisSetup}, 1);
    std::string interleaved;
    // One page of each stream in turn. Only the serial in the page header tells them apart, so a
    // reader that joined pages by their place in the file would mix the two packets.
    for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i)
        interleaved += (i < ours.size() ? ours[i] : "") + (i < theirs.size() ? theirs[i] : "");
    // The last 300 bytes are the 47 of the setup packet, the framing byte and 252 of the artist's
    // letters. The cut thus falls inside the artist, behind a complete title, and the page
    // promises more bytes than the file has.
    const std::string cutShort = OggVorbis({"TITLE=Whole", "ARTIST=" + std::string(400, 'a')});
    const TagCase cases[] = {
        {"Vorbis comments", OggVorbis({"title=Lied", "ARTIST=K\xC3\xBCnstler", "Album=LP"}), "Lied", "K\xC3\xBCnstler",
         "LP"},
        {"Opus tags", Joined(OggPages(7, {kOpusHead, "OpusTags" + VorbisBlock({"ARTIST=Opus", "TITLE=Tagged"})})),
         "Tagged", "Opus", ""},
        {"a comment header over three pages",
         OggVorbis({"ALBUM=" + std::string(600, 'x'), "TITLE=After"}, 0x1234, 1), "After", "", std::string(600, 'x')},
        {"the first stream's, another's pages between", interleaved, "Ours", "", ""},
        {"cut short inside a comment: those before it", cutShort.substr(0, cutShort.size() - 300), "Whole", "", ""},
        {"a second packet that is no comment header",
         Joined(OggPages(1, {kVorbisId, "\x05vorbis" + VorbisBlock({"TITLE=No"})})), "", "", ""},
        {"past the cap: the comments before it",
         OggVorbis({"TITLE=Before", bigComment, "ARTIST=Beyond"}), "Before", "", ""},
        {"lacing past the end of the file", "OggS"s + '\0' + '\2' + std::string(20, '\0') + "\x05\xFF\xFF", "", "", ""},
        {"after an ID3v2 tag", Id3(3, Id3Frame(3, "TALB", "\0Pre"s)) + OggVorbis({"TITLE=Ogg"}), "Ogg", "", "Pre"},
        {"a count larger than the packet", Joined(OggPages(1, {kVorbisId, "\x03vorbis" + VorbisBlock({"TITLE=One"}, 99)})),
         "One", "", ""},
    };
    for (const TagCase& c : cases)
        ExpectTags(c);
}

// Which kind of file each is read as: for the kinds it knows, the reader's tags are the file's.
TEST(TagReader, FormatsItKnows)
{
    const std::string mp3 = "\xFF\xFB\x90\x00" + std::string(300, '\0');
    // A known container counts as known even without any tag, as the bare WAV shows. An MP3 is
    // recognised by its tags alone, so without them the answer is None, the same as for MP4. An
    // ID3v2 tag in front of FLAC does not hide what the file is.
    const struct {
        const char* name;
        std::string file;
        TagFormat format;
    } cases[] = {
        {"WAV without tags", Wave(""), TagFormat::Wave},
        {"MP3 with ID3v2", Id3(3, Id3Frame(3, "TIT2", "\0T"s)) + mp3, TagFormat::Id3},
        {"MP3 with ID3v1 only", mp3 + Id3v1("T", "", ""), TagFormat::Id3},
        {"MP3 without tags", mp3, TagFormat::None},
        {"FLAC", Flac(Comment("TITLE=F"), 1), TagFormat::Flac},
        {"FLAC behind ID3v2", Id3(3, Id3Frame(3, "TIT2", "\0T"s)) + Flac("", 0), TagFormat::Flac},
        {"Ogg Vorbis", OggVorbis({}), TagFormat::Ogg},
        {"Opus", Joined(OggPages(7, {kOpusHead, "OpusTags" + VorbisBlock({})})), TagFormat::Ogg},
        {"MP4", Be32(24) + "ftypM4A " + std::string(300, '\0'), TagFormat::None},
        {"empty", "", TagFormat::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackTags tags;
        ReadWalkedTags(Source(c.file), &tags);
        EXPECT_EQ(int(tags.format), int(c.format));
    }
}

// ---- the built-in track ----

TEST(DemoTrack, ParsesTaggedAndItsChannelsMoveOutOfStep)
{
    const std::vector<uint8_t> wave = MakeDemoWave();
    const ByteSource source = MemorySource(wave.data(), wave.size());
    WaveChunks chunks;
    WalkWave(source, &chunks);
    WaveLayout layout;
    std::string error;
    ASSERT_TRUE(ParseWave(source, chunks, &layout, &error)) << error;
    EXPECT_EQ(layout.warning, "");
    EXPECT_EQ(layout.samples.format.sampleRate, 22050u);
    // Ten seconds at 22050 frames a second, 220500 frames in all; the loop below relies on this
    // length.
    EXPECT_EQ(layout.frames, 10u * 22050);
    TrackTags tags;
    ReadTags(source, chunks, &tags);
    EXPECT_EQ(tags.title.bytes, "Lumawinky Demo");
    EXPECT_EQ(tags.artist.bytes, "iTunesTintlamp");
    EXPECT_EQ(tags.album.bytes, "Built-in Tones");

    // The peaks of the two channels, every half second: both must rise and fall, not in step.
    int low[2] = {255, 255}, high[2] = {0, 0}, apart = 0;
    // Twenty looks, from 0.25 to 9.75 seconds. The last starts at frame 214987 and leaves 5513
    // frames for its window, so the conversion stays inside the data. A frame is 4 bytes, 16 bits
    // for each of two channels.
    for (double t = 0.25; t < 10; t += 0.5) {
        const uint64_t frame = uint64_t(t * 22050);
        uint8_t channel[2][kWaveformSamples];
        ConvertToWaveform(layout.samples, wave.data() + layout.dataOffset + frame * 4,
                          kWaveformSamples, channel[0], channel[1]);
        int peak[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            for (uint8_t b : channel[k])
                peak[k] = std::max(peak[k], b > 128 ? b - 128 : 128 - b);
            low[k] = std::min(low[k], peak[k]);
            high[k] = std::max(high[k], peak[k]);
        }
        // Counts the looks at which the two peaks differ by more than 20. At least five of the
        // twenty must, or the two sides would move together.
        apart += std::abs(peak[0] - peak[1]) > 20;
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_LT(low[k], 40) << "channel " << k << " falls";
        EXPECT_GT(high[k], 100) << "channel " << k << " rises";
    }
    EXPECT_GT(apart, 4) << "the channels move on different schedules";
}

// ---- options ----

TEST(TintPlayOptions, GoodCommandLines)
{
    TintPlayOptions o;
    std::string error;
    // The string is split before the d because that letter is a hex digit and would otherwise join
    // the escape. The order of the options is free, and the extension counts in capitals as well.
    ASSERT_TRUE(ParseTintPlayOptions({L"\x00dcn\x00efc\x00f6""d\x00e9 \x266b.wav", L"--seconds", L"2.5",
                                      L"--screenshot", L"snap \x266b.JPEG", L"--screenshot-at", L"1", L"--dll",
                                      L"x.dll"},
                                     &o, &error))
        << error;
    EXPECT_EQ(o.filePath, L"\x00dcn\x00efc\x00f6""d\x00e9 \x266b.wav");
    // Exact comparison is fine here, since 2.5 and 1 have exact binary forms.
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.screenshotAt, 1.0);
    EXPECT_EQ(int(o.screenshotFormat), int(ImageFormat::Jpeg));
    EXPECT_EQ(o.dllPath, L"x.dll");
    EXPECT_FALSE(o.syncReport);
    TintPlayOptions sync;
    EXPECT_TRUE(ParseTintPlayOptions({L"a.wav", L"--sync-report"}, &sync, &error)) << error;
    EXPECT_TRUE(sync.syncReport);

    // A request for help is a successful parse without a file, so the caller has to look at the
    // flag before it expects a path.
    for (const wchar_t* help : {L"--help", L"-h", L"/?"}) {
        TintPlayOptions h;
        EXPECT_TRUE(ParseTintPlayOptions({help}, &h, &error));
        EXPECT_TRUE(h.help);
    }
    TintPlayOptions v;
    EXPECT_TRUE(ParseTintPlayOptions({L"--version"}, &v, &error));
    EXPECT_TRUE(v.version);
    // The limit itself is allowed: only a screenshot later than the stop is refused.
    TintPlayOptions equal;
    EXPECT_TRUE(ParseTintPlayOptions({L"--seconds", L"1", L"--screenshot", L"a.png", L"--screenshot-at", L"1"},
                                     &equal, &error))
        << "a screenshot at the stop itself";
}

// Each message must name the option and quote the text it was given, with wide characters turned
// into UTF-8. Options that depend on each other are refused too, as with a screenshot time without
// a screenshot or one past the stop. In "dir.png\snap" the dot belongs to the folder, so the name
// has no extension.
TEST(TintPlayOptions, BadCommandLinesSayWhatIsWrong)
{
    const struct {
        const char* name;
        std::vector<std::wstring> args;
        const char* error;
    } cases[] = {
        {"seconds without a value", {L"a.wav", L"--seconds"}, "--seconds needs a number of seconds"},
        {"seconds not a number", {L"--seconds", L"ten"}, "--seconds needs a number of seconds, not \"ten\""},
        {"seconds negative", {L"--seconds", L"-1"}, "not \"-1\""},
        {"seconds zero", {L"--seconds", L"0"}, "more than 0"},
        {"seconds exponent", {L"--seconds", L"1e400"}, "not \"1e400\""},
        {"seconds with two points", {L"--seconds", L"1.5.2"}, "--seconds needs a number of seconds, not \"1.5.2\""},
        {"screenshot-at with a unit", {L"--screenshot", L"a.png", L"--screenshot-at", L"2x"},
         "--screenshot-at needs a number of seconds, not \"2x\""},
        {"seconds huge", {L"--seconds", L"99999999999"}, "not \"99999999999\""},
        {"screenshot-at without a value", {L"--screenshot-at"}, "--screenshot-at needs a number"},
        {"screenshot-at alone", {L"--screenshot-at", L"1"}, "needs --screenshot IMAGE as well"},
        {"screenshot-at past seconds", {L"--seconds", L"1", L"--screenshot", L"a.png", L"--screenshot-at", L"10"},
         "--screenshot-at 10 is past --seconds 1"},
        {"screenshot without a name", {L"--screenshot"}, "--screenshot needs an image file name"},
        {"screenshot as GIF", {L"--screenshot", L"snap.gif"}, "cannot save a screenshot as \"snap.gif\""},
        {"screenshot without extension", {L"--screenshot", L"dir.png\\snap"}, "must end in .png"},
        {"dll without a path", {L"--dll"}, "--dll needs the path"},
        {"unknown option", {L"--colour", L"red"}, "unknown option --colour"},
        {"--seconds=", {L"--seconds=5"}, "unknown option --seconds=5: write the value after a space, --seconds \"5\""},
        {"--seconds given twice", {L"--seconds", L"1", L"--seconds", L"2"}, "--seconds is given twice"},
        {"--dll given twice", {L"--dll", L"a.dll", L"--dll", L"a.dll"}, "--dll is given twice"},
        {"--screenshot given twice", {L"--screenshot", L"a.png", L"--screenshot", L"b.png"}, "--screenshot is given twice"},
        {"two files", {L"a.wav", L"b \x266b.wav"}, "one file at a time: \"b \xE2\x99\xAB.wav\""},
        {"empty file name", {L""}, "an empty file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TintPlayOptions o;
        std::string error;
        EXPECT_FALSE(ParseTintPlayOptions(c.args, &o, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
}

TEST(TintPlayOptions, ScreenshotTimeAgainstTheTrack)
{
    TintPlayOptions o;
    std::string error;
    o.screenshotAt = 10;
    EXPECT_FALSE(CheckOptionsForTrack(o, 6.5, &error));
    // The clock in the message rounds down, so 6.5 seconds read 0:06. The time asked for stays as
    // it was typed.
    EXPECT_EQ(error, "--screenshot-at 10 is past the end of the track (0:06)");
    EXPECT_TRUE(CheckOptionsForTrack(o, 10, &error));
    // A negative time means that none was asked for, so it passes for a track of any length.
    o.screenshotAt = -1;
    EXPECT_TRUE(CheckOptionsForTrack(o, 1, &error));
}

TEST(TintPlayOptions, TitlesAndClock)
{
    EXPECT_EQ(TrackCaption("lr", ""), "lr") << "no dangling dash";
    EXPECT_EQ(TrackCaption("Song", "Band"), "Song - Band");
    EXPECT_EQ(TrackCaption("", "Band"), "Band");
    EXPECT_EQ(WindowTitle(L"lr", 0, 6.2, false), L"lr  0:00 / 0:06 - Lumawinky");
    // Seconds are cut and not rounded: 65.9 is 1:05. Hours appear only when there are some, and
    // 7322 = 2 * 3600 + 2 * 60 + 2 gives 2:02:02.
    EXPECT_EQ(WindowTitle(L"Song - Band", 65.9, 7322, true), L"Song - Band  1:05 / 2:02:02  (paused) - Lumawinky");
    EXPECT_EQ(ClockText(-3), "0:00");
    EXPECT_EQ(FileTitle(L"C:\\Music\\Some.Track.wav"), L"Some.Track");
    // A dot at the very start belongs to the name and does not begin an extension. In
    // "Some.Track.wav" only the last part is taken off.
    EXPECT_EQ(FileTitle(L"dir/.hidden"), L".hidden");
    EXPECT_EQ(FileTitle(L"noext"), L"noext");
    EXPECT_EQ(int(ImageFormatOf(L"a.Png")), int(ImageFormat::Png));
    EXPECT_EQ(int(ImageFormatOf(L"a.bmp")), int(ImageFormat::Bmp));
    EXPECT_EQ(int(ImageFormatOf(L"a.jpg")), int(ImageFormat::Jpeg));
    EXPECT_EQ(int(ImageFormatOf(L"a.tiff")), int(ImageFormat::None));
    // The extension picks the decoder and the property handler: a dot in a folder's name is none.
    const struct {
        const char* name;
        const wchar_t* path;
        const wchar_t* extension;
    } extensions[] = {
        {"in capitals", L"C:\\Music\\Song.MP3", L".mp3"},
        {"a dot in the folder's name only", L"C:\\My.Music\\Song", L""},
        {"the same, with a forward slash", L"my.music/song", L""},
        {"the last of two dots", L"a.b.Flac", L".flac"},
        {"none", L"noext", L""},
    };
    // The extension comes back in lower case with its dot, so that callers can compare it
    // directly. Both slashes end a folder's name.
    for (const auto& e : extensions)
        EXPECT_EQ(FileExtension(e.path), std::wstring(e.extension)) << e.name;
}

// ---- the playback ring and the device's position ----

TEST(PlaybackRing, BufferSizeFollowsTheRateWithinItsBounds)
{
    // A fifth of a second, within two bounds: 44100 / 5 = 8820 frames; 4000 / 5 = 800 is raised to
    // 1024; 192000 / 5 = 38400 frames of 64 bytes would take 2457600 bytes and are held to
    // 1048576, which is 16384 frames.
    const struct {
        const char* name;
        uint32_t rate;
        uint16_t frameBytes;
        size_t frames;
    } cases[] = {
        {"CD stereo: a fifth of a second", 44100, 4, 8820},
        {"8 kHz mono: at least 1024 frames", 4000, 2, 1024},
        {"192 kHz, 8 channels of 64 bits: at most a megabyte", 192000, 64, (1u << 20) / 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RingBufferFrames(c.rate, c.frameBytes), c.frames);
    }
}

TEST(PlaybackRing, RefillsAFreeBufferThenTheOldestPlayedPast)
{
    // The ring has wrapped: the oldest frames, 0 to 999, lie in buffer 3 and the newest in buffer
    // 2. The oldest must be found by its first frame and not by its place in the array.
    const RingSpan full[kRingBuffers] = {{3000, 1000}, {4000, 1000}, {5000, 1000},
                                         {0, 1000},    {1000, 1000}, {2000, 1000}};
    const bool none[kRingBuffers] = {};
    const bool oldestHeld[kRingBuffers] = {false, false, false, true, false, false};
    RingSpan oneFree[kRingBuffers];
    std::copy(std::begin(full), std::end(full), oneFree);
    // A span with a frame count of 0 is a free buffer. It is taken at once, whatever has been
    // played.
    oneFree[4] = {};
    const struct {
        const char* name;
        // References to whole arrays keep their length in the type, so a table entry of another
        // size does not compile.
        const RingSpan (&spans)[kRingBuffers];
        const bool (&held)[kRingBuffers];
        uint64_t played;
        int expected;
    } cases[] = {
        {"a free buffer first, played or not", oneFree, none, 0, 4},
        {"the oldest not yet played past", full, none, 999, -1},
        {"the oldest played to its end", full, none, 1000, 3},
        {"the oldest played past, still held by the device", full, oldestHeld, 5000, -1},
    };
    for (const auto& c : cases) {
        // The span ends at frame 1000, one past its last, so it is finished when 1000 frames are
        // played and not at 999. A buffer the device still holds must not be touched even then,
        // and -1 says that there is nothing to refill now.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RingBufferToRefill(c.spans, c.held, c.played), c.expected);
    }
}

// Played through as the player services it, the ring always holds one run of consecutive frames, and
// never drops one that is not yet played.
TEST(PlaybackRing, HoldsConsecutiveFramesAllTheWay)
{
    RingSpan spans[kRingBuffers] = {};
    const bool held[kRingBuffers] = {};
    const size_t bufferFrames = 1000;
    uint64_t read = 0;
    // 370 does not divide 1000, so the looks fall at changing places inside the buffers and not
    // just at their edges.
    for (uint64_t played = 0; played <= 20000; played += 370) {
        // Repeats until nothing is free: the first look fills the whole ring, later ones the
        // buffers that were played out since.
        for (int next; (next = RingBufferToRefill(spans, held, played)) >= 0;) {
            ASSERT_TRUE(spans[next].frameCount == 0 || spans[next].firstFrame + spans[next].frameCount <= played)
                << "a buffer not yet played is refilled at " << played;
            // The refilled buffer takes the frames right after the newest ones, so read is both
            // the next frame to load and the end of what the ring holds.
            spans[next] = {read, bufferFrames};
            read += bufferFrames;
        }
        uint64_t first = UINT64_MAX, frames = 0;
        for (const RingSpan& s : spans) {
            first = std::min(first, s.firstFrame);
            frames += s.frameCount;
        }
        // The lowest frame plus the sum of all counts equals the end only if the spans join up. At
        // 1110 played, the buffer ending at 1000 has been refilled, so the first frame held is
        // 1000.
        EXPECT_EQ(first + frames, read) << "the buffers hold a gap at " << played;
        EXPECT_LE(first, played) << "the frame playing is no longer held";
        // Only the buffer now playing may be partly used up; all the others must hold frames still
        // to come.
        EXPECT_GT(read, played + (kRingBuffers - 1) * bufferFrames - 1) << "the ring runs dry at " << played;
    }
}

// Ranges are half open: the end is one past the last frame. 900 with 512 frames ends at 1412, and
// 488 with 512 ends at 1000, the span's first frame, which is no overlap yet.
TEST(PlaybackRing, OverlapOfABufferWithAWaveformFrame)
{
    const RingSpan span = {1000, 500};  // frames 1000 to 1499
    const struct {
        const char* name;
        uint64_t first;
        size_t count;
        bool overlaps;
        uint64_t from, to;
    } cases[] = {
        {"inside", 1100, 100, true, 1100, 1200},
        {"over its start", 900, 512, true, 1000, 1412},
        {"over its end", 1400, 512, true, 1400, 1500},
        {"around it", 500, 2000, true, 1000, 1500},
        {"ending at its first frame", 488, 512, false, 0, 0},
        {"starting past its last", 1500, 512, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t from = 0, to = 0;
        // The bounds are looked at only when there is an overlap; without one they mean nothing.
        EXPECT_EQ(RingOverlap(span, c.first, c.count, &from, &to), c.overlaps);
        if (c.overlaps) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(to, c.to);
        }
    }
    uint64_t from, to;
    EXPECT_FALSE(RingOverlap(RingSpan{}, 0, 512, &from, &to)) << "a free buffer holds nothing";
}

// The counter read every quarter of its range or so, across its wrap: at 4 GiB of bytes, or at 2^32
// frames. Each reading's frames follow from the bytes or frames played, whatever the counter shows.
TEST(DeviceCounter, UnwrapsPastFourGibibytesAndPastTwoToThe32Frames)
{
    const uint64_t k4G = uint64_t(1) << 32;
    const struct {
        const char* name;
        CounterUnit unit;
        uint16_t frameBytes;
        uint32_t start;                  // the counter when the track starts
        // The limit on the distance comes from the 32-bit counter: a difference of half its range
        // or more cannot be told from a step back, so readings must come more often than that.
        std::vector<uint64_t> played;    // in the counter's unit, since the start; less than 2^31 apart
    } cases[] = {
        {"bytes of 16-bit stereo past 4 GiB", CounterUnit::Bytes, 4, 0,
         {0x40000000, 0x80000000, 0xC0000000, k4G + 16, k4G + 0x40000000, k4G + 0xA0000000, 2 * k4G + 8}},
        {"bytes of 24-bit stereo, 6 to a frame, which 2^32 is no multiple of", CounterUnit::Bytes, 6, 0,
         {0x50000000, 0xA0000000, 0xF0000000, k4G + 2, k4G + 0x48000002, k4G + 0x90000004}},
        {"frames past 2^32", CounterUnit::Frames, 4, 0, {0x7FFFFFFF, 0xFFFFFF00, k4G + 0x100, k4G + 0x80000000}},
        {"a counter that did not start at 0", CounterUnit::Bytes, 4, 0xFFFFFF00, {0x100, 0x10000, 0x80000000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCounter counter = {c.unit, c.start, 0};
        for (size_t i = 0; i < c.played.size(); ++i) {
            const uint64_t played = c.played[i];
            SCOPED_TRACE(played);
            // Adding the start and cutting to 32 bits gives the wrap. A start of 0xFFFFFF00 with
            // 0x100 played shows 0, and the difference, again in 32 bits, is 0x100.
            const uint32_t raw = uint32_t(c.start + played);  // what the 32-bit counter shows
            const uint32_t before = counter.last;
            // The total is kept in 64 bits and in the counter's own unit, and is divided only
            // here. At 4 GiB + 2 bytes with 6 to a frame the answer is 715827883 frames, where the
            // bare counter shows 2. Dividing at each reading would lose the remainders.
            EXPECT_EQ(DeviceFramesPlayed(counter, raw, c.frameBytes),
                      c.unit == CounterUnit::Bytes ? played / c.frameBytes : played);
            EXPECT_EQ(counter.last, before) << "a look changes nothing";
            // The look comes before the reading is taken, so the answer has to include the
            // movement since the last reading.
            TakeCounterReading(&counter, raw);
            EXPECT_EQ(counter.total, played);
        }
    }
}

// A counter that steps back is no movement, not four thousand million bytes ahead (which would end the
// track at once); counting goes on from the last good reading.
TEST(DeviceCounter, AStepBackIsNoMovement)
{
    DeviceCounter counter = {CounterUnit::Bytes, 0, 0};
    // After 9000 the readings 8996 and 0 are ignored and 9000 stays the last one, so 9004 adds 4
    // and 12000 adds 2996. If the 0 had been kept, 9004 would have counted the same bytes a second
    // time.
    for (uint32_t raw : {4000u, 9000u, 8996u, 0u, 9004u, 12000u}) {
        SCOPED_TRACE(raw);
        TakeCounterReading(&counter, raw);
    }
    EXPECT_EQ(counter.total, 12000u);
    // 11000 is behind 12000, so the answer is 12000 / 4 frames; a position given out does not go
    // back.
    EXPECT_EQ(DeviceFramesPlayed(counter, 11000, 4), 3000u) << "a look back still answers the last good count";
}

TEST(SyncFigures, DistancesBehindThePositionInFramesAndMilliseconds)
{
    SyncFigures figures = {};
    AddSyncDistance(&figures, 1000, 1000);
    AddSyncDistance(&figures, 2000, 2441);  // 10 ms at 44.1 kHz
    AddSyncDistance(&figures, 3000, 3000 + 882);
    // The subtraction is held at 0. In unsigned numbers 4990 - 5000 would otherwise be an enormous
    // distance. The frame still counts in the average.
    AddSyncDistance(&figures, 5000, 4990);  // a position behind what was sent counts as none
    EXPECT_EQ(figures.frames, 4u);
    EXPECT_EQ(figures.total, 441u + 882u);
    EXPECT_EQ(figures.largest, 882u);
    // The distances 0, 441, 882 and 0 add up to 1323; divided by 4 that is 330.75 frames, or 7.5
    // ms at 44100 a second.
    EXPECT_EQ(SyncReportText(figures, 44100, true),
              "tintplay: the visualizer's frames against the device's position: 4 frames, 7.5 ms behind on average, "
              "20.0 ms at most (one frame lasts 16.7 ms)");
    // With no frames the average must come out as 0 without a division by zero. The last argument
    // chooses whether the device or the clock is named.
    EXPECT_EQ(SyncReportText(SyncFigures{}, 8000, false),
              "tintplay: the visualizer's frames against the clock's position: 0 frames, 0.0 ms behind on average, "
              "0.0 ms at most (one frame lasts 16.7 ms)");
}

TEST(PlayClock, PausesStopItAndTheDeviceHandsOver)
{
    PlayClock clock = {};
    // At this rate one frame lasts a millisecond, so the times below can be read directly as
    // frames.
    const uint32_t rate = 1000;
    EXPECT_EQ(ClockFrames(clock, 1.5, rate), 1500u);
    PauseClock(&clock, true, 2.0);
    EXPECT_EQ(ClockFrames(clock, 5.0, rate), 2000u) << "stands still while paused";
    PauseClock(&clock, true, 4.0);
    EXPECT_EQ(ClockFrames(clock, 5.0, rate), 2000u) << "a second pause does not move its start";
    // Resuming moves the clock's start forward by the pause, here from 0 to 3, so 6.0 seconds give
    // 3000 frames.
    PauseClock(&clock, false, 5.0);
    EXPECT_EQ(ClockFrames(clock, 6.0, rate), 3000u) << "the three seconds paused are not played";
    // Resuming a clock that already runs must change nothing. Were the old pause time used again,
    // the count at 8.0 would fall short of 5000.
    PauseClock(&clock, false, 7.0);
    EXPECT_EQ(ClockFrames(clock, 8.0, rate), 5000u);

    PauseClock(&clock, true, 9.0);
    // The start is set so that 10.0 seconds is frame 4000, which is 10 - 4000 / 1000 = 6. The
    // clock's own count and its pause are dropped, and the track goes on from where the device
    // stopped.
    ResumeClockAt(&clock, 10.0, 4000, rate);  // the device stopped after 4000 frames
    EXPECT_FALSE(clock.paused);
    EXPECT_EQ(ClockFrames(clock, 10.0, rate), 4000u);
    EXPECT_EQ(ClockFrames(clock, 11.25, rate), 5250u);
    // The difference is negative here and must be held at 0 before it becomes an unsigned frame
    // count.
    EXPECT_EQ(ClockFrames(PlayClock{3.0, false, 0}, 1.0, rate), 0u) << "before its start: nothing played";
}

}  // namespace
