// Decoded bytes a decoder has not yet handed out, and the whole frames taken from them in order: what
// both decoders (the audio codecs' and Media Foundation's) keep between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PendingFrames {
    std::vector<uint8_t> bytes;
    size_t start;  // of the first byte not yet handed out
};

// Whole frames of frameBytes bytes still pending.
size_t WholePendingFrames(const PendingFrames& pending, size_t frameBytes);

// Copies up to maxFrames whole frames into out and returns how many it copied.
size_t TakePendingFrames(PendingFrames* pending, size_t frameBytes, uint8_t* out, size_t maxFrames);

// Drops the bytes handed out, keeping a part frame for the bytes decoded next.
void DropTakenBytes(PendingFrames* pending);
