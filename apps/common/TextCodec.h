// UTF-8 and UTF-16 conversions for tag texts and messages, no Windows: untrusted input in, valid UTF-8 out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(const char* bytes, size_t size);
inline bool IsValidUtf8(const std::string& text)
{
    return IsValidUtf8(text.data(), text.size());
}

// The length of the longest prefix that does not end inside a UTF-8 sequence: where to cut a capped text.
size_t Utf8PrefixLength(const char* bytes, size_t size);

void AppendUtf8(std::string* out, uint32_t codePoint);

// UTF-16 code units as bytes, little- or big-endian; an odd last byte is dropped and unpaired
// surrogates become U+FFFD.
std::string Utf8FromUtf16Bytes(const uint8_t* bytes, size_t size, bool bigEndian);

// A wide string (UTF-16 where wchar_t has 16 bits, code points where it has 32) as UTF-8.
std::string Utf8FromWideText(const std::wstring& text);
