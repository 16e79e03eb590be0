// Byte sources over memory, and exact reads.
#include "ByteSource.h"

#include <cstring>

static size_t ReadMemory(const ByteSource* source, uint64_t offset, void* buffer, size_t size)
{
    if (offset >= source->size)
        return 0;
    uint64_t left = source->size - offset;
    size_t n = left < size ? size_t(left) : size;
    memcpy(buffer, static_cast<const uint8_t*>(source->context) + offset, n);
    return n;
}

ByteSource MemorySource(const void* bytes, size_t size)
{
    return {ReadMemory, const_cast<void*>(bytes), size};
}

bool ReadExactly(const ByteSource& source, uint64_t offset, void* buffer, size_t size)
{
    if (offset > source.size || source.size - offset < size)
        return false;
    return size == 0 || source.readAt(&source, offset, buffer, size) == size;
}
