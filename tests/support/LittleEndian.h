// Little-endian fields written byte by byte, as the file formats and the player's records lay them out,
// independent of the code under test: plain C++, for the Windows tests and the native ones alike.
#pragma once

#include <cstdint>
#include <string>

inline std::string Le16(uint16_t v)
{
    return {char(v), char(v >> 8)};
}

inline std::string Le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

inline void Put16(uint8_t* at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

inline void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}
