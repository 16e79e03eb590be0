// UTF-8 checks and conversions from UTF-16 and wide strings.
#include "apps/common/TextCodec.h"

bool IsValidUtf8(const char* text, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < size) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t least;
        uint32_t value;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, least = 0x80, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, least = 0x800, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, least = 0x10000, value = lead & 0x07;
        } else {
            return false;  // a continuation byte, C0, C1 or F5 and up
        }
        if (size - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            value = value << 6 | (bytes[i + k] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

size_t Utf8PrefixLength(const char* text, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // Step back over at most three continuation bytes to the last lead byte.
    size_t start = size;
    for (int back = 0; back < 4 && start > 0; ++back) {
        uint8_t b = bytes[start - 1];
        if ((b & 0xC0) != 0x80) {
            size_t need = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return size - (start - 1) >= need ? size : start - 1;
        }
        --start;
    }
    return size;  // not UTF-8 at the end: nothing to keep whole
}

void AppendUtf8(std::string* out, uint32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | c >> 6);
        *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += char(0xE0 | c >> 12);
        *out += char(0x80 | (c >> 6 & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xF0 | c >> 18);
        *out += char(0x80 | (c >> 12 & 0x3F));
        *out += char(0x80 | (c >> 6 & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

static std::string Utf8FromUnits(const uint16_t* units, size_t count, bool bigEndian, const uint8_t* bytes)
{
    auto unit = [&](size_t i) -> uint32_t {
        if (bytes)
            return bigEndian ? uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1]
                             : uint32_t(bytes[2 * i + 1]) << 8 | bytes[2 * i];
        return units[i];
    };
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(&out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(&out, c);  // an unpaired surrogate becomes U+FFFD there
    }
    return out;
}

std::string Utf8FromUtf16Bytes(const uint8_t* bytes, size_t size, bool bigEndian)
{
    return Utf8FromUnits(nullptr, size / 2, bigEndian, bytes);
}

std::string Utf8FromWideText(const std::wstring& text)
{
    if constexpr (sizeof(wchar_t) == 2) {
        static_assert(sizeof(wchar_t) != 2 || sizeof(uint16_t) == sizeof(wchar_t));
        return Utf8FromUnits(reinterpret_cast<const uint16_t*>(text.data()), text.size(), false, nullptr);
    } else {
        std::string out;
        for (wchar_t c : text)
            AppendUtf8(&out, uint32_t(c));
        return out;
    }
}
