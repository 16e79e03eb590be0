// Hex for failure messages: colours and four-character codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "0x00RRGGBB"-style.
inline std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}
