// Walking a WAVE file's chunks: the format chunk, the data chunk, and sizes that disagree with the file.
#include "WaveParse.h"

// False when the 8 header bytes cannot be read in full, which is how WalkWave's loop normally
// ends. The body itself is not read, so a chunk that claims more than the file holds is still
// returned, with available cut down.
bool ReadRiffChunk(const ByteSource& source, uint64_t offset, RiffChunk* chunk)
{
    uint8_t head[8];
    if (!ReadExactly(source, offset, head, sizeof head))
        return false;
    chunk->id = Little32(head);
    chunk->size = Little32(head + 4);
    chunk->offset = offset + 8;
    // A whole header was read, so offset + 8 does not pass the file's end and the difference
    // cannot wrap. A chunk claiming 1000 bytes with its body at 44 in a 500-byte file gets 456
    // available.
    const uint64_t left = source.size - chunk->offset;
    chunk->available = chunk->size < left ? chunk->size : left;
    return true;
}

uint64_t NextRiffChunk(const RiffChunk& chunk)
{
    // An odd body is followed by a pad byte: a body at 20 of size 5 ends at 25, and the next
    // header is at 26. The sum is 64-bit from its first term, so a size of 0xFFFFFFFF does not
    // wrap.
    return chunk.offset + chunk.size + (chunk.size & 1);
}

static std::string Bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Unfinished recordings leave 0 or 0xFFFFFFFF as the data chunk's size: the samples then run to the
// end of the file.
static uint64_t DataAvailable(const ByteSource& source, const RiffChunk& data)
{
    return data.size == 0 || data.size == 0xFFFFFFFF ? source.size - data.offset : data.available;
}

void WalkWave(const ByteSource& source, WaveChunks* chunks)
{
    *chunks = {};
    uint8_t head[12];
    if (!ReadExactly(source, 0, head, sizeof head) || Little32(head) != ChunkId("RIFF") ||
        Little32(head + 8) != ChunkId("WAVE"))
        return;
    chunks->wave = true;
    // The RIFF size is not trusted: writers leave 0 or 0xFFFFFFFF there. The file's end bounds the walk.
    uint64_t offset = 12;
    RiffChunk chunk;
    for (int n = 0; n < kMaxRiffChunks && ReadRiffChunk(source, offset, &chunk); ++n) {
        uint8_t type[4];
        // The first format chunk wins; a later one matches no branch and is stepped over.
        if (chunk.id == ChunkId("fmt ") && !chunks->haveFormat) {
            chunks->format = chunk;
            chunks->haveFormat = true;
        } else if (chunk.id == ChunkId("fact") && !chunks->haveData && chunk.available >= 4) {
            // ParseWave reads a 4-byte frame count from here, hence the size test. A later 'fact'
            // before the data replaces an earlier one.
            chunks->fact = chunk;
            chunks->haveFact = true;
        } else if (chunk.id == ChunkId("data") && !chunks->haveData) {
            chunks->data = chunk;
            chunks->haveData = true;
            // Also true for a size of 0 with bytes after it: stepping on by 0 would take the first
            // samples for a chunk header.
            if (DataAvailable(source, chunk) != chunk.size)
                break;  // nothing after a data chunk that overruns the file is a chunk
        } else if (chunk.id == ChunkId("LIST") && chunk.available >= 4 && ReadExactly(source, chunk.offset, type, 4) &&
                   Little32(type) == ChunkId("INFO")) {
            chunks->infoLists.push_back(chunk);
        } else if ((chunk.id == ChunkId("id3 ") || chunk.id == ChunkId("ID3 ")) && !chunks->haveId3) {
            chunks->id3 = chunk;
            chunks->haveId3 = true;
        }
        offset = NextRiffChunk(chunk);
    }
}

bool ParseWave(const ByteSource& source, const WaveChunks& chunks, WaveLayout* layout, std::string* error)
{
    *layout = {};
    if (!chunks.wave) {
        uint8_t head[4];
        const bool rf64 = ReadExactly(source, 0, head, 4) && Little32(head) == ChunkId("RF64");
        *error = rf64 ? "an RF64 file (WAV files over 4 GB are not supported)" : "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    layout->wave = true;
    if (chunks.haveFormat) {
        const RiffChunk& chunk = chunks.format;
        const size_t want = chunk.available < kMaxFormatChunk ? size_t(chunk.available) : kMaxFormatChunk;
        layout->formatChunk.resize(want);
        if (!ReadExactly(source, chunk.offset, layout->formatChunk.data(), want) ||
            !ParseFormatChunk(layout->formatChunk.data(), want, &layout->samples.format)) {
            *error = "a format chunk too short for its format (" + Bytes(chunk.size) + ")";
            return false;
        }
    }
    uint8_t count[4];
    if (chunks.haveFact && ReadExactly(source, chunks.fact.offset, count, 4))
        layout->factFrames = Little32(count);
    // The data fields are filled in before the format is judged, so a refusal for a compressed
    // format still leaves the caller the place and size of the data.
    const uint32_t claimed = chunks.haveData ? chunks.data.size : 0;
    layout->haveData = chunks.haveData;
    layout->dataOffset = chunks.haveData ? chunks.data.offset : 0;
    layout->dataBytes = chunks.haveData ? DataAvailable(source, chunks.data) : 0;
    if (!chunks.haveFormat) {
        *error = "no format chunk";
        return false;
    }
    std::string why;
    if (!PlayableSampleType(layout->samples.format, &layout->samples.type, &why)) {
        const WaveFormat& f = layout->samples.format;
        const uint16_t kind = f.formatTag == kFormatExtensible ? f.subFormat : f.formatTag;
        // PCM and float can be refused too, but are not marked compressed.
        layout->compressed = kind != kFormatPcm && kind != kFormatFloat;
        *error = why + " is not supported";
        return false;
    }
    if (!chunks.haveData) {
        *error = "no data chunk";
        return false;
    }
    const uint64_t dataAvailable = layout->dataBytes;
    const uint16_t frameBytes = layout->samples.format.blockAlign;
    // Rounds down: 1003 bytes of 4-byte frames give 250 frames, and the last 3 bytes belong to
    // none.
    layout->frames = dataAvailable / frameBytes;
    if (layout->frames == 0) {
        *error = "no samples in the data chunk";
        return false;
    }
    // Tested before the overrun, because 0xFFFFFFFF would also exceed dataAvailable and be
    // reported as a claim of 4294967295 bytes.
    if (claimed == 0 || claimed == 0xFFFFFFFF)
        layout->warning = "the data chunk gives no size; playing the " + Bytes(dataAvailable) + " to the end of the file";
    else if (dataAvailable < claimed)
        layout->warning = "the data chunk claims " + Bytes(claimed) + " but the file holds " + Bytes(dataAvailable) +
                          "; playing what is there";
    return true;
}
