// Handing out a decoder's frames in order.
#include "PendingFrames.h"

#include <cstring>

// Counts and copies decoded bytes in whole frames; taking only moves start forward, and the bytes
// leave the vector when DropTakenBytes is called.
size_t WholePendingFrames(const PendingFrames& pending, size_t frameBytes)
{
    return (pending.bytes.size() - pending.start) / frameBytes;
}

size_t TakePendingFrames(PendingFrames* pending, size_t frameBytes, uint8_t* out, size_t maxFrames)
{
    const size_t whole = WholePendingFrames(*pending, frameBytes);
    const size_t take = whole < maxFrames ? whole : maxFrames;
    if (take)
        memcpy(out, pending->bytes.data() + pending->start, take * frameBytes);
    pending->start += take * frameBytes;
    return take;
}

void DropTakenBytes(PendingFrames* pending)
{
    // With 10 bytes pending and start at 8, the last 2 move to the front.
    pending->bytes.erase(pending->bytes.begin(), pending->bytes.begin() + long(pending->start));
    pending->start = 0;
}
