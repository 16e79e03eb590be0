// libFuzzer target: arbitrary bytes as a file for the tag reader and the WAV parser. Every text must
// be NUL-free, within its cap and valid UTF-8 when marked so; every accepted layout must lie inside
// the file, and converting its frames must stay inside them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/tintplay/TagReader.h"
#include "apps/common/TextCodec.h"
#include "apps/tintplay/WaveParse.h"
#include "host/HostRecords.h"

static void CheckText(const TagText& text)
{
    if (text.bytes.size() > kMaxTagTextBytes * 3 || memchr(text.bytes.data(), 0, text.bytes.size()) ||
        (text.utf8 && !IsValidUtf8(text.bytes)))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteSource source = MemorySource(data, size);
    WaveChunks chunks;  // one walk for the tags and the layout, as tintplay reads a file
    WalkWave(source, &chunks);
    TrackTags tags;
    ReadTags(source, chunks, &tags);
    CheckText(tags.title);
    CheckText(tags.artist);
    CheckText(tags.album);

    WaveLayout layout;
    std::string error;
    if (ParseWave(source, chunks, &layout, &error)) {
        const uint64_t frameBytes = layout.samples.format.blockAlign;
        if (layout.frames == 0 || layout.dataOffset > size || layout.frames > (size - layout.dataOffset) / frameBytes)
            abort();
        // A copy of exactly the frames, so that the sanitizer sees a read past them.
        const size_t count = layout.frames < size_t(kWaveformSamples) ? size_t(layout.frames) : kWaveformSamples;
        std::vector<uint8_t> frames(data + layout.dataOffset, data + layout.dataOffset + count * frameBytes);
        uint8_t left[kWaveformSamples], right[kWaveformSamples];
        std::vector<int16_t> pcm(count * 2);
        ConvertToWaveform(layout.samples, frames.data(), count, left, right);
        ConvertToPcm16(layout.samples, frames.data(), count, 2, pcm.data());
    } else if (error.empty()) {
        abort();
    }
    return 0;
}
