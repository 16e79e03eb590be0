// Walking a WAVE file's chunks: the format chunk, the data chunk, and sizes that disagree with the file.
#include "WaveParse.h"

bool IsRiffForm(const ByteSource& source, uint32_t formType)
{
    uint8_t head[12];
    return ReadExactly(source, 0, head, sizeof head) && Little32(head) == ChunkId("RIFF") &&
           Little32(head + 8) == formType;
}

bool ReadRiffChunk(const ByteSource& source, uint64_t offset, RiffChunk* chunk)
{
    uint8_t head[8];
    if (!ReadExactly(source, offset, head, sizeof head))
        return false;
    chunk->id = Little32(head);
    chunk->size = Little32(head + 4);
    chunk->offset = offset + 8;
    const uint64_t left = source.size - chunk->offset;
    chunk->available = chunk->size < left ? chunk->size : left;
    return true;
}

uint64_t NextRiffChunk(const RiffChunk& chunk)
{
    return chunk.offset + chunk.size + (chunk.size & 1);
}

static std::string Bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool ParseWave(const ByteSource& source, WaveLayout* layout, std::string* error)
{
    *layout = {};
    uint8_t head[12];
    if (!ReadExactly(source, 0, head, sizeof head) || Little32(head) != ChunkId("RIFF") ||
        Little32(head + 8) != ChunkId("WAVE")) {
        const bool rf64 = source.size >= 4 && ReadExactly(source, 0, head, 4) && Little32(head) == ChunkId("RF64");
        *error = rf64 ? "an RF64 file (WAV files over 4 GB are not supported)" : "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    layout->wave = true;
    // The RIFF size is not trusted: writers leave 0 or 0xFFFFFFFF there. The file's end bounds the walk.
    bool haveFormat = false, haveData = false;
    uint32_t claimed = 0;
    uint64_t dataAvailable = 0;
    uint64_t offset = 12;
    RiffChunk chunk;
    for (int n = 0; n < kMaxRiffChunks && ReadRiffChunk(source, offset, &chunk); ++n) {
        if (chunk.id == ChunkId("fmt ") && !haveFormat) {
            const size_t want = chunk.available < kMaxFormatChunk ? size_t(chunk.available) : kMaxFormatChunk;
            layout->formatChunk.resize(want);
            if (!ReadExactly(source, chunk.offset, layout->formatChunk.data(), want) ||
                !ParseFormatChunk(layout->formatChunk.data(), want, &layout->format)) {
                *error = "a format chunk too short for its format (" + Bytes(chunk.size) + ")";
                return false;
            }
            haveFormat = true;
        } else if (chunk.id == ChunkId("fact") && !haveData && chunk.available >= 4) {
            uint8_t count[4];
            if (ReadExactly(source, chunk.offset, count, 4))
                layout->factFrames = Little32(count);
        } else if (chunk.id == ChunkId("data") && !haveData) {
            haveData = true;
            layout->dataOffset = chunk.offset;
            claimed = chunk.size;
            // Unfinished recordings leave 0 or 0xFFFFFFFF: the samples then run to the end of the file.
            dataAvailable = claimed == 0 || claimed == 0xFFFFFFFF ? source.size - chunk.offset : chunk.available;
            if (dataAvailable != claimed)
                break;  // nothing after a data chunk that overruns the file is a chunk
        }
        if (haveFormat && haveData)
            break;
        offset = NextRiffChunk(chunk);
    }
    layout->haveData = haveData;
    layout->dataBytes = dataAvailable;
    if (!haveFormat) {
        *error = "no format chunk";
        return false;
    }
    std::string why;
    if (!PlayableSampleType(layout->format, &layout->sampleType, &why)) {
        const WaveFormat& f = layout->format;
        const uint16_t kind = f.formatTag == kFormatExtensible ? f.subFormat : f.formatTag;
        layout->compressed = kind != kFormatPcm && kind != kFormatFloat;
        *error = why + " is not supported";
        return false;
    }
    if (!haveData) {
        *error = "no data chunk";
        return false;
    }
    const uint16_t frameBytes = layout->format.blockAlign;
    layout->frames = dataAvailable / frameBytes;
    if (layout->frames == 0) {
        *error = "no samples in the data chunk";
        return false;
    }
    if (claimed == 0 || claimed == 0xFFFFFFFF)
        layout->warning = "the data chunk gives no size; playing the " + Bytes(dataAvailable) + " to the end of the file";
    else if (dataAvailable < claimed)
        layout->warning = "the data chunk claims " + Bytes(claimed) + " but the file holds " + Bytes(dataAvailable) +
                          "; playing what is there";
    return true;
}
