// Compressed WAV samples (IMA and Microsoft ADPCM, and whatever else the system's audio compression
// codecs decode) through ACM, as 16-bit PCM, read from the file's data chunk a run of blocks at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/tintplay/ByteSource.h"
#include "apps/tintplay/PendingFrames.h"
#include "apps/tintplay/WaveParse.h"

struct AcmDecoder {
    void* stream;                  // HACMSTREAM
    WaveFormat format;             // of the frames it gives: 16-bit PCM of the file's channels and rate
    uint64_t frames;               // the track's length: from the 'fact' chunk, else from the block count
    uint64_t nextByte, endByte;    // of the compressed samples, in the file
    uint32_t runBytes;             // compressed bytes converted at a time: whole blocks
    std::vector<uint8_t> input;    // one run, as read
    PendingFrames pending;         // decoded, not yet handed out
    uint64_t framesGiven;
    bool started, ended;
};

// For a WAV that ParseWave refused as compressed; false when no codec here decodes it to 16-bit PCM.
bool OpenAcmDecoder(const WaveLayout& layout, AcmDecoder* decoder, std::string* error);
// Up to maxFrames frames into out; 0 at the end. A failed read or conversion ends it and says so.
size_t ReadAcmFrames(AcmDecoder* decoder, const ByteSource& bytes, uint8_t* out, size_t maxFrames,
                     std::string* error);
void CloseAcmDecoder(AcmDecoder* decoder);
