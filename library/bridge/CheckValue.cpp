// The check values: MurmurHash3's mixing, seeded by the write and the kind of check.
#include "library/bridge/CheckValue.h"

#include <cstring>

static uint32_t RotateLeft(uint32_t x, int r)
{
    return x << r | x >> (32 - r);
}

// MurmurHash3's 32-bit mixing in two lanes (even and odd words), so that the two chains of multiplies
// run side by side; seeded by the write number and the kind of check.
uint32_t CheckValue(const void* bytes, size_t length, uint32_t write, size_t kind)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t lanes[2] = {write * 0x9E3779B1u ^ uint32_t(kind + 1) * 0x85EBCA77u, write ^ uint32_t(kind) * 0xC2B2AE3Du};
    auto mix = [](uint32_t& h, uint32_t k) {
        k *= 0xCC9E2D51u;
        k = RotateLeft(k, 15);
        k *= 0x1B873593u;
        h ^= k;
        h = RotateLeft(h, 13) * 5 + 0xE6546B64u;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint32_t k[2];
        memcpy(k, p + i, 8);
        mix(lanes[0], k[0]);
        mix(lanes[1], k[1]);
    }
    uint32_t tail[2] = {0, 0};
    for (size_t j = 0; i + j < length; ++j)
        tail[j / 4] |= uint32_t(p[i + j]) << (8 * (j % 4));
    mix(lanes[0], tail[0]);
    mix(lanes[1], tail[1]);
    uint32_t h = lanes[0] ^ RotateLeft(lanes[1], 16) ^ uint32_t(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
