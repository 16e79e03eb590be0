// UTF-8 walked character by character, to UTF-16 and into its characters; the byte order marks.
#include "apps/nowplaying/ReaderEncoding.h"

// Decodes UTF-8 one code point at a time; the splitter and the UTF-16 writer both loop on
// TakeCodePoint until the index reaches the end of the text. Each call moves the index by at least
// one byte, even on malformed input, which is what ends those loops.
uint32_t TakeCodePoint(const std::string& text, size_t* i)
{
    // Past the end this gives 0, which is no continuation byte, so a sequence cut short there
    // fails the check below.
    const auto byte = [&](size_t at) { return at < text.size() ? uint8_t(text[at]) : uint8_t(0); };
    const uint8_t lead = byte(*i);
    const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    // The mask keeps the lead byte's payload: for E2 82 AC, extra is 2, E2 & 0F gives 2, and the
    // two steps below make 0x82, then 0x20AC.
    uint32_t c = extra <= 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(*i + k) & 0xC0) != 0x80) {
            ++*i;
            return 0xFFFD;
        }
        c = c << 6 | (byte(*i + k) & 0x3F);
    }
    *i += 1 + (extra < 0 ? 0 : extra);
    return extra < 0 || c > 0x10FFFF ? 0xFFFD : c;
}

std::vector<std::string> Utf8Characters(const std::string& text)
{
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        TakeCodePoint(text, &i);
        // Copies the source bytes, not the decoded value, so a malformed byte stays as it was.
        characters.push_back(text.substr(start, i - start));
    }
    return characters;
}

std::string Utf16LeBytes(const std::string& text)
{
    std::string bytes;
    auto unit = [&](uint32_t u) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    };
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = TakeCodePoint(text, &i);
        if (c < 0x10000) {
            unit(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give D83D, its low ten bits DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return bytes;
}

std::string ByteOrderMark(Encoding encoding)
{
    return encoding == Encoding::Utf8Bom ? "\xEF\xBB\xBF" : encoding == Encoding::Utf16 ? "\xFF\xFE" : "";
}
