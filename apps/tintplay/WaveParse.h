// The layout of a RIFF WAVE file read through a ByteSource: its format and where its samples lie.
// Only the headers are read; the samples stay on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "WaveFormat.h"

// One chunk of a RIFF form.
struct RiffChunk {
    uint32_t id;         // the four characters as read, first in the low byte
    uint32_t size;       // as the header says
    uint64_t offset;     // of the chunk's body
    uint64_t available;  // bytes of the body inside the file: size, or less when the file ends first
};

constexpr uint32_t ChunkId(const char (&id)[5])
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

constexpr int kMaxRiffChunks = 4096;       // a walk gives up after this many: no file needs them
constexpr size_t kMaxFormatChunk = 1024;   // of a format chunk, the part kept for a codec

// The chunk at offset (12 for the first); false at the end of the file. The next chunk starts at
// offset + 8 + size, rounded up to even.
bool ReadRiffChunk(const ByteSource& source, uint64_t offset, RiffChunk* chunk);
uint64_t NextRiffChunk(const RiffChunk& chunk);

// Where a WAVE file's chunks lie, from one walk over their headers: the first format chunk, the last
// 'fact' chunk before the data, the first data chunk, and the tags' chunks. The walk ends at the end of
// the file, or at a data chunk that runs to it (nothing after it is a chunk).
struct WaveChunks {
    bool wave;  // the file starts as a RIFF WAVE form
    bool haveFormat, haveFact, haveData, haveId3;
    RiffChunk format, fact, data;
    RiffChunk id3;                     // the first 'id3 ' (or 'ID3 ') chunk
    std::vector<RiffChunk> infoLists;  // the LIST chunks of type INFO, in order
};

void WalkWave(const ByteSource& source, WaveChunks* chunks);

struct WaveLayout {
    SampleLayout samples;  // the format chunk's; how a sample is stored only once the format is accepted
    uint64_t dataOffset;  // of the first sample frame
    uint64_t dataBytes;   // of the data chunk inside the file
    uint64_t frames;      // whole frames the file holds
    std::string warning;  // when the data chunk and the file disagree, what is played instead
    bool wave;            // the file starts as a RIFF WAVE form, whether or not it was accepted
    bool compressed;      // refused for a compressed format, which a decoder may still play
    // For a compressed format: the format chunk as stored (up to kMaxFormatChunk bytes, for the codec),
    // whether a data chunk was found, and the frame count a 'fact' chunk before it gives (0: none).
    std::vector<uint8_t> formatChunk;
    bool haveData;
    uint32_t factFrames;
};

// The layout the walk found; on failure, error says in words what is wrong with the file.
bool ParseWave(const ByteSource& source, const WaveChunks& chunks, WaveLayout* layout, std::string* error);
