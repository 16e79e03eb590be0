// What nowplaying writes: the line, cut to its length; the JSON object; the files of --output-dir.
#include "apps/nowplaying/ReaderLine.h"

#include <cwchar>

namespace {

std::wstring JsonString(const std::wstring& text, bool asciiOnly)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (c < 0x20 || (asciiOnly && c > 0x7E)) {
            wchar_t escaped[8];
            swprintf(escaped, 8, L"\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::wstring CutToLength(const std::wstring& text, int maxLength)
{
    // Counted in characters: a surrogate pair is one.
    size_t count = 0, keep = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]))
            continue;
        if (++count == size_t(maxLength))
            keep = i;  // where the ellipsis goes if the text goes on
    }
    if (maxLength <= 0 || count <= size_t(maxLength))
        return text;
    return text.substr(0, keep) + L"\x2026";
}

std::wstring RenderJson(const ShownTrack& now, bool asciiOnly, uint64_t confirmedMs)
{
    std::wstring cut;
    for (auto [name, isCut] : {std::pair{L"\"title\"", now.cut.title}, std::pair{L"\"artist\"", now.cut.artist},
                               std::pair{L"\"album\"", now.cut.album}})
        if (isCut)
            cut += (cut.empty() ? L"" : L", ") + std::wstring(name);
    return L"{\"title\": " + JsonString(now.title, asciiOnly) + L", \"artist\": " + JsonString(now.artist, asciiOnly) +
           L", \"album\": " + JsonString(now.album, asciiOnly) + L", \"state\": " + JsonString(now.state, asciiOnly) +
           (cut.empty() ? L"" : L", \"cut\": [" + cut + L"]") +
           (confirmedMs ? L", \"confirmed\": " + std::to_wstring(confirmedMs) : L"") + L"}";
}

std::wstring RenderLine(const ReaderOptions& options, const ShownTrack& whole)
{
    if (options.json)
        return RenderJson(whole, options.encoding == Encoding::Ansi);
    const ShownTrack now = MarkCutTexts(whole);
    std::wstring line;
    if (options.key == Field::State)
        line = now.state;  // the state has text even while stopped
    else if (now.state == L"stopped")
        line = options.stopped;
    else if (options.key != Field::None)
        line = FieldText(now, options.key);
    else if (options.hasFormat)
        line = FillFormat(options.format, now);
    else if (now.artist.empty() || now.title.empty())
        line = now.artist + now.title;
    else
        line = now.artist + L" - " + now.title;
    return CutToLength(line, options.maxLength);
}
