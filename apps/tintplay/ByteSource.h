// A file or a buffer read at any offset: what the WAV and tag parsers read untrusted bytes through,
// so that they never need the whole file in memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteSource {
    // Reads up to size bytes at offset; returns how many it read (fewer only at the end or on an error).
    size_t (*readAt)(const ByteSource* source, uint64_t offset, void* buffer, size_t size);
    void* context;  // the reader's own: a file handle, or the buffer
    uint64_t size;  // bytes in the file
};

// A source over bytes the caller keeps alive.
ByteSource MemorySource(const void* bytes, size_t size);

// Exactly size bytes at offset, or false (past the end, or a read error).
bool ReadExactly(const ByteSource& source, uint64_t offset, void* buffer, size_t size);

inline uint32_t Little32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t Little16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t Big24(const uint8_t* p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}
