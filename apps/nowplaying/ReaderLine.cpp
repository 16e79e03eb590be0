// What nowplaying writes: the line, cut to its length; the JSON object; the texts of one pass.
#include "apps/nowplaying/ReaderLine.h"

#include <cstdio>
#include <utility>

#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderEncoding.h"

namespace {

void AppendEscape(std::string* out, uint32_t unit)
{
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
    *out += escaped;
}

// Walks the text by code point, not by byte, so that a character can be escaped whole.
// TakeCodePoint moves i on, which is why the loop has no step of its own.
std::string JsonString(const std::string& text, bool asciiOnly)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const uint32_t c = TakeCodePoint(text, &i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || (asciiOnly && c > 0x7E && c < 0x10000)) {
            AppendEscape(&out, c);
        } else if (asciiOnly && c > 0x7E) {  // as its UTF-16 surrogate pair, as JSON spells it
            AppendEscape(&out, 0xD800 + ((c - 0x10000) >> 10));
            AppendEscape(&out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Copied as the bytes it came in, from start up to where TakeCodePoint left i.
            out.append(text, start, i - start);
        }
    }
    return out + "\"";
}

}  // namespace

std::string CutToLength(const std::string& text, int maxLength)
{
    // Counted in characters: a continuation byte is no character of its own.
    size_t count = 0, keep = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) == 0x80)
            continue;
        // The ellipsis takes the place of character number maxLength: "abcdef" cut to 4 has keep
        // at index 3 and becomes "abc" and the ellipsis. keep is the index of a character's first
        // byte, so the cut splits none.
        if (++count == size_t(maxLength))
            keep = i;  // where the ellipsis goes if the text goes on
    }
    // Zero or less means no limit; tested first, as a negative number turned into size_t would be
    // huge.
    if (maxLength <= 0 || count <= size_t(maxLength))
        return text;
    return text.substr(0, keep) + kEllipsis;
}

std::string RenderJson(const ShownTrack& now, bool asciiOnly, uint64_t confirmedMs)
{
    std::string cut;
    // The names carry their JSON quotes already, so they are joined as they are into the "cut"
    // array.
    for (auto [name, isCut] : {std::pair{"\"title\"", now.cut.title}, std::pair{"\"artist\"", now.cut.artist},
                               std::pair{"\"album\"", now.cut.album}})
        if (isCut)
            cut += (cut.empty() ? "" : ", ") + std::string(name);
    return "{\"title\": " + JsonString(now.title, asciiOnly) + ", \"artist\": " + JsonString(now.artist, asciiOnly) +
           ", \"album\": " + JsonString(now.album, asciiOnly) + ", \"state\": " + JsonString(now.state, asciiOnly) +
           (cut.empty() ? "" : ", \"cut\": [" + cut + "]") +
           (confirmedMs ? ", \"confirmed\": " + std::to_string(confirmedMs) + ", \"staleAfter\": " + std::to_string(kStaleAfterMs)
                        : "") +
           "}";
}

std::string ArtistAndTitle(const std::string& artist, const std::string& title)
{
    // With one of them empty the sum is just the other, and with both empty it is empty: no stray
    // dash.
    return artist.empty() || title.empty() ? artist + title : artist + " - " + title;
}

namespace {

// The line from the texts as shown (their ellipses on).
std::string LineOf(const ReaderOptions& options, const ShownTrack& whole, const ShownTrack& now)
{
    // Returned before the cut below, which would break the JSON; it takes whole, as the object
    // names the cut texts instead of marking them with an ellipsis.
    if (options.json)
        return RenderJson(whole, options.encoding == Encoding::Ansi);
    std::string line;
    if (options.key == Field::State)
        line = now.state;  // the state has text even while stopped
    else if (now.state == "stopped")
        line = options.stopped;
    else if (options.key != Field::None)
        line = FieldText(now, options.key);
    else if (options.hasFormat)
        line = FillFormat(options.format, now);
    else
        line = ArtistAndTitle(now.artist, now.title);
    // The --stopped text and a filled --format are cut here too, on top of any ellipsis their
    // texts already have.
    return CutToLength(line, options.maxLength);
}

}  // namespace

ShownTexts RenderShownTexts(const ReaderOptions& options, const ShownTrack& whole, uint64_t confirmedMs)
{
    const ShownTrack now = MarkCutTexts(whole);
    // In the order of ShownTexts' members, which this list fills by position.
    return {now.title, now.artist, now.album, now.state, LineOf(options, whole, now), RenderJson(whole, false),
            RenderJson(whole, options.encoding == Encoding::Ansi, confirmedMs)};
}
