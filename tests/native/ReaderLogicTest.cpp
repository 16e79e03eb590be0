// nowplaying's plain logic under the sanitizers: options and their conflicts, the --format
// language, the line, the JSON, and the state the reader makes of the library's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/common/TextCodec.h"
#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderEncoding.h"
#include "apps/nowplaying/ReaderLine.h"

namespace {

using Args = std::vector<std::wstring>;

// Wide literals, as the command line gives texts, in the UTF-8 the reader keeps them in.
std::string U(const std::wstring& text)
{
    return Utf8FromWideText(text);
}

// The four texts go in the order title, artist, album, state, and the tests lean on that order
// when they spell a track as four bare literals. The cut flags are not named here, so they keep
// their defaults; a test about cut texts sets them afterwards.
ShownTrack Track(const std::wstring& title, const std::wstring& artist, const std::wstring& album, const std::wstring& state)
{
    return {U(title), U(artist), U(album), U(state)};
}

// Shared by the tests below and const, so no case can change what a later one sees. Its default
// line, "Artist - Title", is 14 characters long, a number the --max-length cases count on.
const ShownTrack kPlaying = Track(L"Title", L"Artist", L"Album", L"playing");

// For arguments that must be good. The check is an EXPECT, so a refusal is recorded with the
// parser's message and the test goes on with whatever the parser left in the options. A broken
// case can therefore show a second failure further on, and the first one is the cause.
ReaderOptions Parse(const Args& args)
{
    ReaderOptions options;
    std::wstring error;
    EXPECT_TRUE(ParseReaderOptions(args, &options, &error)) << testing::PrintToString(error);
    return options;
}

// One row of a table: the arguments go through the real parser, not straight into the options, so
// a row tests parsing and rendering together.
struct LineCase {
    const char* name;
    Args args;
    ShownTrack now;
    std::wstring line;  // what the reader shows for those options and texts
};

// The array comes by reference so that N is deduced and a table can grow without a count to keep
// in step. The trace puts the row's name on a failure, including one recorded inside Parse.
template <size_t N>
void ExpectLines(const LineCase (&cases)[N])
{
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenderShownTexts(Parse(c.args), c.now).line, U(c.line));
    }
}

TEST(ReaderLine, KeysFormatsAndTheStoppedText)
{
    // Escapes appear doubled because C++ takes one level: L"\\n" is the backslash and n a user
    // types, which the reader turns into a real newline. A part in brackets is all or nothing:
    // with an empty album, "{title}[ ({album}, {artist})]" gives just "Title", although the artist
    // has text. Outside brackets an empty placeholder leaves its surroundings standing, hence " -
    // Title". While stopped, the --stopped text takes the place of the format and of the title
    // key, but the state key still answers "stopped".
    const LineCase cases[] = {
        {"default: artist - title", {}, kPlaying, L"Artist - Title"},
        {"default with only a title", {}, Track(L"Title", L"", L"Album", L"playing"), L"Title"},
        {"default with only an artist", {}, Track(L"", L"Artist", L"", L"playing"), L"Artist"},
        {"paused shows the texts", {}, Track(L"Title", L"Artist", L"", L"paused"), L"Artist - Title"},
        {"stopped: an empty line", {}, StoppedTrack(), L""},
        {"stopped: the --stopped text", {L"--stopped", L"Nothing playing"}, StoppedTrack(), L"Nothing playing"},
        {"--stopped is not used while playing", {L"--stopped", L"-"}, kPlaying, L"Artist - Title"},
        {"--stopped is used whatever the format", {L"--format", L"{title}", L"--stopped", L"-"}, StoppedTrack(), L"-"},
        {"--stopped takes escapes", {L"--stopped", L"Nothing\\nplaying"}, StoppedTrack(), L"Nothing\nplaying"},
        {"key album", {L"album"}, kPlaying, L"Album"},
        {"key title while stopped", {L"title", L"--stopped", L"-"}, StoppedTrack(), L"-"},
        {"key state", {L"state"}, Track(L"Title", L"", L"", L"paused"), L"paused"},
        {"key state while stopped", {L"state"}, StoppedTrack(), L"stopped"},
        {"placeholders", {L"--format", L"{album}: {title} by {artist} ({state})"}, kPlaying,
         L"Album: Title by Artist (playing)"},
        {"doubled braces and brackets", {L"--format", L"{title}{{}}[[{album}]]"}, kPlaying, L"Title{}[Album]"},
        {"a lone } or ] is itself", {L"--format", L"{title}} ]"}, kPlaying, L"Title} ]"},
        {"no placeholders", {L"--format", L"no placeholders"}, kPlaying, L"no placeholders"},
        {"plain format keeps the separator", {L"--format", L"{artist} - {title}"}, Track(L"Title", L"", L"", L"playing"),
         L" - Title"},
        {"escapes", {L"--format", L"{artist}\\n{title}\\t\\\\\\{x\\}\\[y\\]"}, kPlaying, L"Artist\nTitle\t\\{x}[y]"},
        {"a part shows when its placeholder has text", {L"--format", L"[{artist} - ]{title}"}, kPlaying, L"Artist - Title"},
        {"a part hides when its placeholder is empty", {L"--format", L"[{artist} - ]{title}"},
         Track(L"Title", L"", L"", L"playing"), L"Title"},
        {"a part needs every placeholder in it", {L"--format", L"{title}[ ({album}, {artist})]"},
         Track(L"Title", L"Artist", L"", L"playing"), L"Title"},
        {"a part with all its placeholders", {L"--format", L"{title}[ ({album}, {artist})]"}, kPlaying,
         L"Title (Album, Artist)"},
        {"parts side by side", {L"--format", L"[{artist}][ - {album}]"}, Track(L"", L"", L"Album", L"playing"), L" - Album"},
        {"a bracket escaped inside a part", {L"--format", L"[\\[{album}\\]]"}, kPlaying, L"[Album]"},
    };
    ExpectLines(cases);
}

TEST(ReaderLine, MaxLengthCutsWithAnEllipsis)
{
    // The ellipsis counts towards the limit: 8 characters of "Artist - Title" are the 7 of "Artist
    // " and the ellipsis, while a limit of 14 leaves the text whole. The count is of characters,
    // not of UTF-8 bytes or UTF-16 units: four symbols beyond U+FFFF under a limit of 3 become two
    // symbols and the ellipsis, and two such symbols fit a limit of 2.
    const LineCase cases[] = {
        {"longer: cut, the last character an ellipsis", {L"--max-length", L"8"}, kPlaying, L"Artist \x2026"},
        {"exactly as long: whole", {L"--max-length", L"14"}, kPlaying, L"Artist - Title"},
        {"shorter: whole", {L"--max-length", L"100"}, kPlaying, L"Artist - Title"},
        {"one character: the ellipsis", {L"--max-length", L"1"}, kPlaying, L"\x2026"},
        {"the stopped text too", {L"--max-length", L"3", L"--stopped", L"Nothing"}, StoppedTrack(), L"No\x2026"},
        {"a key's text", {L"title", L"--max-length", L"2"}, kPlaying, L"T\x2026"},
        {"a character beyond U+FFFF is one, never split",
         {L"--max-length", L"3"}, Track(L"\U0001F3B5\U0001F3B6\U0001F3B7\U0001F3B8", L"", L"", L"playing"),
         L"\U0001F3B5\U0001F3B6\x2026"},
        {"characters beyond U+FFFF that fit", {L"--max-length", L"2"}, Track(L"\U0001F3B5\U0001F3B6", L"", L"", L"playing"),
         L"\U0001F3B5\U0001F3B6"},
    };
    ExpectLines(cases);
}

// The rule, stated apart from the code: every character below 0x20 is escaped, and what remains
// is a quoted string whose only backslashes start escapes.
TEST(ReaderJson, EveryControlCharacterIsEscaped)
{
    // Starts at 0 on purpose. The title is built with a length of one, so it really holds a NUL
    // byte, and a renderer that treated it as a C string would lose it and fail the comparison
    // below.
    for (char c = 0; c < 0x20; ++c) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned(c));
        const std::string json = RenderJson({std::string(1, c), "", "", "playing"}, false);
        // Walks the whole JSON and not just the title, so a raw newline or tab between the fields
        // would be caught as well.
        for (char out : json)
            EXPECT_GE(unsigned(uint8_t(out)), 0x20u) << "a raw control character in " << testing::PrintToString(json);
        const std::string value = json.substr(10, json.find(", \"artist\"") - 10);
        // Three characters have a short spelling that is accepted beside the numeric one. For the
        // others this stays empty, which can never match, because the value has at least its two
        // quotes; they must use the numeric form.
        const std::string named = c == '\n' ? "\"\\n\"" : c == '\r' ? "\"\\r\"" : c == '\t' ? "\"\\t\"" : "";
        char numeric[16];
        // Four lower-case hex digits, padded with zeros. The quoted escape takes 8 characters and
        // the terminator, well within the 16.
        snprintf(numeric, sizeof numeric, "\"\\u%04x\"", unsigned(c));
        EXPECT_TRUE(value == numeric || value == named) << testing::PrintToString(value);
    }
}

TEST(ReaderJson, FieldsQuotingAndAscii)
{
    const struct {
        const char* name;
        ShownTrack now;
        bool asciiOnly;
        std::wstring json;
    } cases[] = {
        {"the four fields", kPlaying, false,
         L"{\"title\": \"Title\", \"artist\": \"Artist\", \"album\": \"Album\", \"state\": \"playing\"}"},
        {"stopped", StoppedTrack(), false, L"{\"title\": \"\", \"artist\": \"\", \"album\": \"\", \"state\": \"stopped\"}"},
        {"quotes and backslashes", Track(L"a\"b\\c", L"\x1F", L"\x7F", L"paused"), false,
         L"{\"title\": \"a\\\"b\\\\c\", \"artist\": \"\\u001f\", \"album\": \"\x7F\", \"state\": \"paused\"}"},
        {"markup stays text", Track(L"</script><b>", L"", L"", L"playing"), false,
         L"{\"title\": \"</script><b>\", \"artist\": \"\", \"album\": \"\", \"state\": \"playing\"}"},
        {"beyond ASCII as it is", Track(L"J\x00E4vla", L"\x2026", L"", L"playing"), false,
         L"{\"title\": \"J\x00E4vla\", \"artist\": \"\x2026\", \"album\": \"\", \"state\": \"playing\"}"},
        {"beyond ASCII escaped for the ANSI code page", Track(L"J\x00E4vla", L"\x2026", L"~\x7F", L"playing"), true,
         L"{\"title\": \"J\\u00e4vla\", \"artist\": \"\\u2026\", \"album\": \"~\\u007f\", \"state\": \"playing\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenderJson(c.now, c.asciiOnly), U(c.json));
    }
    // The same JSON is reached through the options here: --json makes it the line, and --encoding
    // ansi is what switches on the ASCII-only form. A character the code page lacks then still
    // arrives, as an escape.
    EXPECT_EQ(RenderShownTexts(Parse({L"--json"}), kPlaying).line, RenderJson(kPlaying, false));
    EXPECT_EQ(RenderShownTexts(Parse({L"--json", L"--encoding", L"ansi"}), Track(L"\x00E4", L"", L"", L"playing")).line,
              RenderJson(Track(L"\x00E4", L"", L"", L"playing"), true));
}

// The UTF-8 texts walked by character: to UTF-16 for utf16 files and pipes, into characters for what the
// ANSI code page lacks, and escaped as JSON spells them for a code page without them.
TEST(ReaderEncoding, EachCharacterWholeInEveryForm)
{
    // The UTF-16 is little-endian: U+591C is written 1C 59, and U+1F525 becomes the pair D83D
    // DD25, written 3D D8 25 DD. Expected bytes that hold a NUL are built with an explicit length,
    // since a plain literal would end at the first one.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> characters;
        std::string utf16;
        std::string asciiJson;  // the title as the ASCII-only JSON writes it
    } cases[] = {
        {"ASCII", "Ab", {"A", "b"}, std::string("A\0b\0", 4), "Ab"},
        {"two bytes", "\xC3\xA4", {"\xC3\xA4"}, std::string("\xE4\0", 2), "\\u00e4"},
        {"three bytes", "\xE5\xA4\x9C", {"\xE5\xA4\x9C"}, "\x1C\x59", "\\u591c"},
        {"beyond U+FFFF: one character, a surrogate pair in UTF-16", "\xF0\x9F\x94\xA5", {"\xF0\x9F\x94\xA5"},
         "\x3D\xD8\x25\xDD", "\\ud83d\\udd25"},
        {"a sequence cut short: its lead alone", "\xE5\xA4!", {"\xE5", "\xA4", "!"}, std::string("\xFD\xFF\xFD\xFF!\0", 6),
         "\\ufffd\\ufffd!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Splitting keeps broken bytes as they came: E5 A4 followed by "!" gives three pieces. The
        // two conversions below replace each stray byte by U+FFFD instead, so the same text has
        // two replacement characters before the "!".
        EXPECT_EQ(Utf8Characters(c.text), c.characters);
        EXPECT_EQ(Utf16LeBytes(c.text), c.utf16);
        EXPECT_EQ(RenderJson({c.text, "", "", "playing"}, true),
                  "{\"title\": \"" + c.asciiJson + "\", \"artist\": \"\", \"album\": \"\", \"state\": \"playing\"}");
    }
    EXPECT_EQ(ByteOrderMark(Encoding::Utf8), "");
    EXPECT_EQ(ByteOrderMark(Encoding::Utf8Bom), "\xEF\xBB\xBF");
    // FF FE is U+FEFF in little-endian order and so must agree with the byte order Utf16LeBytes
    // writes. Were one changed without the other, a reader of the file would swap each pair of
    // bytes.
    EXPECT_EQ(ByteOrderMark(Encoding::Utf16), "\xFF\xFE");
    EXPECT_EQ(ByteOrderMark(Encoding::Ansi), "");
}

TEST(ReaderState, FromTheLibrarysAnswers)
{
    // An empty or unknown state is settled by the texts: one text is enough for "playing", even
    // the album alone, and none means "stopped". A known state is believed over the texts, so
    // "playing" stands without a title, while "stopped" clears texts that are still there.
    const struct {
        const char* name;
        ShownTrack answers;
        ShownTrack now;
    } cases[] = {
        {"no state key, texts: playing", Track(L"T", L"A", L"L", L""), Track(L"T", L"A", L"L", L"playing")},
        {"no state key, only an album: playing", Track(L"", L"", L"L", L""), Track(L"", L"", L"L", L"playing")},
        {"no state key, no texts: stopped", Track(L"", L"", L"", L""), StoppedTrack()},
        {"an unknown state answer: as without the key", Track(L"T", L"", L"", L"bogus"), Track(L"T", L"", L"", L"playing")},
        {"playing", Track(L"T", L"A", L"", L"playing"), Track(L"T", L"A", L"", L"playing")},
        {"playing without a track", Track(L"", L"", L"", L"playing"), Track(L"", L"", L"", L"playing")},
        {"paused keeps the texts", Track(L"T", L"A", L"L", L"paused"), Track(L"T", L"A", L"L", L"paused")},
        {"stopped hides the texts a player that has gone left", Track(L"T", L"A", L"L", L"stopped"), StoppedTrack()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownTrack now = ResolveShownTrack(c.answers);
        // Compared field by field, so a failure names the one that differs.
        EXPECT_EQ(now.title, c.now.title);
        EXPECT_EQ(now.artist, c.now.artist);
        EXPECT_EQ(now.album, c.now.album);
        EXPECT_EQ(now.state, c.now.state);
    }
}

TEST(ReaderOptions, BadArgumentsAreRefusedWithTheProblemNamed)
{
    // Each text in says is a piece of the message, so a row pins the part that helps the user and
    // leaves the rest of the wording free. Limits are tried from just outside: 3600001 for the
    // interval, 10001 and 0 for --max-length, 65536 for the port, 256 in an address. An --interval
    // of 250 without --watch is refused although that is the default, so the parser has to
    // remember that the option was given and cannot judge by its value. Where several conflicts
    // apply, as with --json, state and --stopped, the key with --json is the one named.
    const struct {
        const char* name;
        Args args;
        std::wstring says;
    } cases[] = {
        {"unknown key", {L"year"}, L"unknown key year"},
        {"two keys", {L"title", L"artist"}, L"one key at most: both title and artist"},
        {"unknown option", {L"--colour"}, L"unknown option --colour"},
        {"--format=", {L"--format={title}"},
         L"unknown option --format={title}: write the value after a space, --format \"{title}\""},
        {"--dll=", {L"--dll=C:\\x.dll"}, L"write the value after a space, --dll \"C:\\x.dll\""},
        {"a value missing", {L"--output"}, L"--output needs a value"},
        {"empty --output", {L"--output", L""}, L"--output needs a file name"},
        {"empty --output-dir", {L"--output-dir", L""}, L"--output-dir needs a folder"},
        {"empty --dll", {L"--dll", L""}, L"--dll needs the library's path"},
        {"empty --format", {L"--format", L""}, L"--format needs a text"},
        {"given twice", {L"--format", L"{title}", L"--format", L"{artist}"}, L"--format is given twice"},
        {"a flag given twice", {L"--watch", L"--watch"}, L"--watch is given twice"},
        {"unknown placeholder", {L"--format", L"{artist} {year}"}, L"unknown placeholder {year}"},
        {"empty placeholder", {L"--format", L"{}"}, L"unknown placeholder {}"},
        {"unclosed brace", {L"--format", L"{title"}, L"{ without its }"},
        {"unclosed part", {L"--format", L"[{title}"}, L"[ without its ]"},
        {"nested parts", {L"--format", L"[{title}[{artist}]]"}, L"parts do not nest"},
        {"a part without a placeholder", {L"--format", L"[ - ]{title}"}, L"without a placeholder"},
        {"a part without a placeholder after a placeholder", {L"--format", L"{title}[ - ]"}, L"without a placeholder"},
        {"a part without a placeholder after a part with one", {L"--format", L"[{artist}][ - ]"}, L"without a placeholder"},
        {"unknown escape", {L"--format", L"{title}\\x"}, L"unknown escape \\x in --format"},
        {"a lone backslash at the end", {L"--format", L"{title}\\"}, L"--format ends with a lone \\"},
        {"unknown escape in --stopped", {L"--stopped", L"a\\qb"}, L"unknown escape \\q in --stopped"},
        {"interval too short", {L"--watch", L"--interval", L"5"}, L"--interval takes milliseconds from 10 to 3600000"},
        {"interval too long", {L"--watch", L"--interval", L"3600001"}, L"from 10 to 3600000, not \"3600001\""},
        {"interval not a number", {L"--watch", L"--interval", L"abc"}, L"not \"abc\""},
        {"interval with a sign", {L"--watch", L"--interval", L"+50"}, L"not \"+50\""},
        {"interval without --watch", {L"--interval", L"100"}, L"--interval needs --watch or --serve"},
        {"interval without --watch, at the default", {L"--interval", L"250"}, L"--interval needs --watch or --serve"},
        {"max-length zero", {L"--max-length", L"0"}, L"--max-length takes a number of characters from 1 to 10000"},
        {"max-length too big", {L"--max-length", L"10001"}, L"not \"10001\""},
        {"unknown encoding", {L"--encoding", L"latin1"}, L"unknown encoding latin1"},
        {"a key and --format", {L"title", L"--format", L"{title}"}, L"the key title and --format cannot be combined"},
        {"a key and --json", {L"--json", L"album"}, L"the key album and --json cannot be combined"},
        {"the state key and --stopped", {L"state", L"--stopped", L"x"}, L"the key state and --stopped cannot be combined"},
        {"--json and --format", {L"--json", L"--format", L"{title}"}, L"--json and --format cannot be combined"},
        {"--json and --stopped", {L"--json", L"--stopped", L"-"}, L"--json and --stopped cannot be combined"},
        {"--json and --max-length", {L"--json", L"--max-length", L"9"}, L"--json and --max-length cannot be combined"},
        {"--json and --output-dir", {L"--json", L"--output-dir", L"d"}, L"--json and --output-dir cannot be combined"},
        {"--quiet alone", {L"--watch", L"--quiet"}, L"--quiet needs --output, --output-dir or --serve"},
        {"--bind without --serve", {L"--bind", L"127.0.0.1"}, L"--bind needs --serve"},
        {"--bind not an address", {L"--serve", L"--bind", L"localhost"}, L"--bind takes an IPv4 address"},
        {"--bind with five parts", {L"--serve", L"--bind", L"1.2.3.4.5"}, L"not \"1.2.3.4.5\""},
        {"--bind with a part too big", {L"--serve", L"--bind", L"1.2.3.256"}, L"not \"1.2.3.256\""},
        {"--bind with an empty part", {L"--serve", L"--bind", L"1..3.4"}, L"not \"1..3.4\""},
        {"--serve port too big", {L"--serve", L"65536"}, L"--serve takes a port from 0 to 65535"},
        {"--serve port not a number", {L"--serve", L"80x"}, L"not \"80x\""},
        {"--serve and a word", {L"--serve", L"abc"}, L"--serve takes a port from 0 to 65535 (0: any free one), not \"abc\""},
        {"--serve and a negative port", {L"--serve", L"-1"}, L"--serve takes a port from 0 to 65535 (0: any free one), not \"-1\""},
        {"--serve and a port after a blank", {L"--serve", L" 8976"}, L"--serve takes a port from 0 to 65535 (0: any free one), not \" 8976\""},
        {"--serve and an empty port", {L"--serve", L""}, L"--serve takes a port from 0 to 65535 (0: any free one), not \"\""},
        {"--serve twice", {L"--serve", L"--serve"}, L"--serve is given twice"},
        {"a key given after --json", {L"--json", L"state", L"--stopped", L"x"}, L"the key state and --json cannot be combined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so neither an option nor a message left by the row before can make
        // this one pass.
        ReaderOptions options;
        std::wstring error;
        EXPECT_FALSE(ParseReaderOptions(c.args, &options, &error));
        EXPECT_NE(error.find(c.says), std::wstring::npos) << testing::PrintToString(error);
        // A message quotes what the user typed and must still fit on a single line.
        EXPECT_EQ(error.find(L'\n'), std::wstring::npos) << "one line";
    }
}

TEST(ReaderOptions, EveryOptionGivenTwiceIsRefused)
{
    // One valid use of each of these options, with a value where it takes one. Some would be
    // refused even once by themselves, such as --quiet without an output or --interval without
    // --watch; that is used below.
    const Args options[] = {{L"--json"}, {L"--watch"}, {L"--quiet"}, {L"--format", L"{title}"}, {L"--stopped", L"-"},
                            {L"--max-length", L"5"}, {L"--interval", L"100"}, {L"--output", L"f"},
                            {L"--output-dir", L"d"}, {L"--encoding", L"utf8"}, {L"--dll", L"x.dll"}};
    for (const Args& option : options) {
        SCOPED_TRACE(testing::PrintToString(option[0]));
        Args twice = option;
        // The whole option is repeated, value and all: {--interval, 100} becomes --interval 100
        // --interval 100.
        twice.insert(twice.end(), option.begin(), option.end());
        ReaderOptions parsed;
        std::wstring error;
        EXPECT_FALSE(ParseReaderOptions(twice, &parsed, &error));
        // The message must match whole, unlike in the table above. It also fixes an order in the
        // parser: a repeat is reported before missing companions are looked for, so --quiet
        // --quiet complains of the repeat and not of the lacking --output.
        EXPECT_EQ(error, option[0] + L" is given twice");
    }
}

TEST(ReaderOptions, GoodArgumentsAreTaken)
{
    // The interval and the maximum length sit on their limits, 10 and 10000, which shows that the
    // ranges include their ends; the upper end of the interval, 3600000, is parsed separately
    // further down.
    ReaderOptions o = Parse({L"--watch", L"--interval", L"10", L"--output-dir", L"C:\\obs", L"--quiet", L"--encoding",
                             L"utf16", L"--dll", L"x.dll", L"--max-length", L"10000"});
    EXPECT_TRUE(o.watch);
    EXPECT_EQ(o.intervalMs, 10);
    EXPECT_EQ(o.outputDir, L"C:\\obs");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.encoding, Encoding::Utf16);
    // These names are typed in mixed case, yet must give the same encodings as the lower-case
    // spellings in the help.
    for (const auto& [typed, encoding] : {std::pair{L"UTF8", Encoding::Utf8}, std::pair{L"Utf8-BOM", Encoding::Utf8Bom},
                                          std::pair{L"UTF16", Encoding::Utf16}, std::pair{L"ANSI", Encoding::Ansi}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(typed)));
        EXPECT_EQ(Parse({L"--encoding", typed}).encoding, encoding) << "any case, as Windows users type it";
    }
    EXPECT_EQ(o.dllPath, L"x.dll");
    EXPECT_EQ(o.maxLength, 10000);
    EXPECT_EQ(Parse({L"--watch", L"--interval", L"3600000"}).intervalMs, 3600000);
    // An empty value is refused for --format but taken for --stopped, where it means an empty
    // line.
    EXPECT_EQ(Parse({L"--stopped", L""}).stopped, "") << "an empty --stopped is the default, and allowed";
    EXPECT_TRUE(Parse({L"--output", L"f", L"--quiet"}).quiet) << "--quiet without --watch";
    // The port after --serve is optional, so the word that follows decides: "title" is a key and
    // "--quiet" an option, and both leave the port at 8975, while "9000" is taken as the port. A
    // word that is none of these, such as "abc", is refused in the table of bad arguments. Serving
    // also turns watch on, which is why --interval is accepted with --serve alone.
    const struct {
        const char* name;
        Args args;
        bool serve, watch;
        int port;
        std::wstring bind;
        Field key;
    } serving[] = {
        {"not serving", {}, false, false, 8975, L"127.0.0.1", Field::None},
        {"--serve alone: the default port, and it watches", {L"--serve"}, true, true, 8975, L"127.0.0.1", Field::None},
        {"--serve PORT", {L"--serve", L"9000"}, true, true, 9000, L"127.0.0.1", Field::None},
        {"--serve 0: any free port", {L"--serve", L"0"}, true, true, 0, L"127.0.0.1", Field::None},
        {"a key after --serve is no port", {L"--serve", L"title"}, true, true, 8975, L"127.0.0.1", Field::Title},
        {"an option after --serve is no port", {L"--serve", L"--quiet"}, true, true, 8975, L"127.0.0.1", Field::None},
        {"with --watch, --interval and --bind", {L"--watch", L"--serve", L"65535", L"--interval", L"20", L"--bind", L"0.0.0.0"},
         true, true, 65535, L"0.0.0.0", Field::None},
        {"--interval with --serve alone", {L"--serve", L"--interval", L"20"}, true, true, 8975, L"127.0.0.1", Field::None},
    };
    for (const auto& c : serving) {
        SCOPED_TRACE(c.name);
        const ReaderOptions parsed = Parse(c.args);
        EXPECT_EQ(parsed.serve, c.serve);
        EXPECT_EQ(parsed.watch, c.watch);
        EXPECT_EQ(parsed.servePort, c.port);
        EXPECT_EQ(parsed.bindAddress, c.bind);
        EXPECT_EQ(parsed.key, c.key);
    }
    // The unknown option behind --help must not be refused, so the parser has to stop at --help
    // rather than check the remaining words first. The same goes for --version.
    ReaderOptions help;
    std::wstring error;
    EXPECT_TRUE(ParseReaderOptions({L"--help", L"--bogus"}, &help, &error));
    EXPECT_TRUE(help.help) << "--help first wins over what follows";
    ReaderOptions version;
    EXPECT_TRUE(ParseReaderOptions({L"--version", L"--bogus"}, &version, &error));
    EXPECT_TRUE(version.version);
}

TEST(ReaderOptions, HelpNamesEveryOptionItsRangeAndTheExitCodes)
{
    const std::string usage = kReaderUsage;
    // "--output " carries a trailing blank, because without it the entry for --output-dir would
    // satisfy the search even if --output were missing. The ranges are repeated here as text, so
    // changing a limit in the parser means changing the help and this list too.
    for (const char* says : {"--format", "--stopped", "--max-length", "--json", "--watch", "--interval", "--output ",
                             "--output-dir", "--quiet", "--encoding", "--dll", "--help", "--version", "10-3600000", "1-10000",
                             "{title}", "{artist}", "{album}", "{state}", "\\n", "\\t", "\\\\", "[ ]",
                             "utf8-bom", "utf16", "ansi", "overlay.html", "Exit codes: 0", "1 a write failed",
                             "2 bad arguments", "--serve [PORT]", "--bind ADDR", "3 the --serve port is in use",
                             "http://127.0.0.1:8975/", "/events", "/nowplaying.json"}) {
        SCOPED_TRACE(says);
        EXPECT_NE(usage.find(says), std::string::npos);
    }
    // The line break and its 20 blanks are part of what is searched for, so reflowing this
    // paragraph of the help fails the test even when the words stay the same.
    EXPECT_NE(usage.find("(default\n                    8975;"), std::string::npos) << "the default port, as the README gives it";
    // Ties the number in the help to the one the parser really uses.
    EXPECT_EQ(Parse({L"--serve"}).servePort, 8975);
    // Cuts the help at its newlines and measures each line without its newline. The count is in
    // bytes: 100 pass, 101 do not.
    for (size_t start = 0, end; start < usage.size(); start = end + 1) {
        end = usage.find('\n', start);
        EXPECT_LE(end - start, 100u) << usage.substr(start, end - start);
    }
}

TEST(ReaderOutputDir, OneFilePerFieldTheLineAndTheJson)
{
    // The format and the --stopped text are meant for nowplaying.txt alone; the files of the
    // single fields must not change with them.
    ReaderOptions options = Parse({L"--output-dir", L"d", L"--format", L"[{artist} - ]{title}", L"--stopped", L"-"});
    const ShownTrack paused = Track(L"T", L"", L"L", L"paused");
    const struct {
        const char* name;
        ShownTrack now;
        // Five texts for six files: the JSON comes last and is compared with RenderJson instead.
        // Paused without an artist hides the "[{artist} - ]" part and leaves "T". Stopped gives
        // "-" in nowplaying.txt only, while title, artist and album are empty and state.txt says
        // "stopped".
        std::vector<std::string> texts;  // title, artist, album, state, nowplaying.txt
    } cases[] = {
        {"paused", paused, {"T", "", "L", "paused", "T"}},
        {"stopped", StoppedTrack(), {"", "", "", "stopped", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<KeptFile> files = KeptFilesFor(options);
        const ShownTexts shown = RenderShownTexts(options, c.now);
        // Has to be an ASSERT, since the loop indexes names by the number of files and would run
        // past its end if there were more.
        ASSERT_EQ(files.size(), 6u);
        const wchar_t* names[] = {L"title.txt", L"artist.txt", L"album.txt", L"state.txt", L"nowplaying.txt", L"nowplaying.json"};
        // The order of the records matters here: index i picks the name and the expected text, and
        // index 5 must be the JSON.
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].path, std::wstring(L"d\\") + names[i]);
            EXPECT_EQ(KeptFileText(files[i].text, shown), i < 5 ? c.texts[i] : RenderJson(c.now, false));
        }
    }
}

// The kept files' policy, as a watch and a one-off read live it: one step after another on one file.
TEST(ReaderKeptFiles, WhatEachWriteResultLeadsTo)
{
    // What one write attempt came to, what the caller is told about it, and how long the next
    // attempt may wait for the file.
    struct Step {
        WriteResult result;
        KeptOutcome outcome;
        unsigned nextPatienceMs;  // for the next try
    };
    // A block means different things by mode. Reading once, it is a failure at once. Watching, the
    // first block is reported as Blocked and the later ones as StillBlocked, so a warning can be
    // given once, and the patience falls from 1000 ms to 0 so that a held file does not slow down
    // each pass. A successful write restores both: the next block is told again. Failed ends the
    // attempts even while watching.
    const struct {
        const char* name;
        bool watching;
        std::vector<Step> steps;
        bool triedAgain;  // whether a later pass writes new bytes
    } cases[] = {
        {"written", true, {{WriteResult::Done, KeptOutcome::Written, 1000}}, true},
        {"a held file, reading once: a failure", false, {{WriteResult::Blocked, KeptOutcome::Failed, 1000}}, false},
        {"a held file, watching: told once, then one quick try a pass", true,
         {{WriteResult::Blocked, KeptOutcome::Blocked, 0}, {WriteResult::Blocked, KeptOutcome::StillBlocked, 0},
          {WriteResult::Blocked, KeptOutcome::StillBlocked, 0}},
         true},
        {"free again: written, and a later block is told again", true,
         {{WriteResult::Blocked, KeptOutcome::Blocked, 0}, {WriteResult::Done, KeptOutcome::Written, 1000},
          {WriteResult::Blocked, KeptOutcome::Blocked, 0}},
         true},
        {"a failure for good ends the tries, watching too", true,
         {{WriteResult::Blocked, KeptOutcome::Blocked, 0}, {WriteResult::Failed, KeptOutcome::Failed, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record as a new reader has it: no bytes remembered and all three flags down.
        KeptFile file = {L"f", KeptText::Line, "", false, false, false};
        // Even empty bytes are due for writing. The remembered bytes are empty as well, so
        // comparing them alone would wrongly take the file for up to date.
        EXPECT_TRUE(NeedsWrite(file, "")) << "nothing is known of a file yet";
        EXPECT_EQ(PatienceMs(file), 1000u);
        // The steps share one record on purpose, because each outcome depends on what the earlier
        // results left in it.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            EXPECT_EQ(TakeWriteResult(&file, c.steps[i].result, c.watching, "bytes"), c.steps[i].outcome);
            EXPECT_EQ(PatienceMs(file), c.steps[i].nextPatienceMs);
        }
        EXPECT_EQ(NeedsWrite(file, "other bytes"), c.triedAgain);
        // The same bytes are skipped only after a write that succeeded last. In the row that is
        // blocked, written and blocked again, "bytes" was once written, yet it is due again: a
        // block takes away the certainty of what the file holds.
        EXPECT_EQ(NeedsWrite(file, "bytes"), c.triedAgain && c.steps.back().outcome != KeptOutcome::Written)
            << "bytes the file is known to hold are not written again";
    }
}

TEST(ReaderKeptFiles, OneRecordPerFileWithWhatItHolds)
{
    const ReaderOptions options = Parse({L"--output", L"C:\\line.txt", L"--output-dir", L"C:\\obs", L"--format",
                                         L"{title}!", L"--encoding", L"ansi"});
    const ShownTrack track = Track(L"T\x00E4", L"A", L"L", L"paused");
    // The --output file comes first, then the folder's six. Both line files hold the formatted
    // text, "T\x00E4!", and the title file the bare title. With --encoding ansi the JSON already
    // has its escape at this stage, while the other texts are still UTF-8.
    const struct {
        std::wstring path;
        std::wstring text;
    } expected[] = {
        {L"C:\\line.txt", L"T\x00E4!"},
        {L"C:\\obs\\title.txt", L"T\x00E4"},
        {L"C:\\obs\\artist.txt", L"A"},
        {L"C:\\obs\\album.txt", L"L"},
        {L"C:\\obs\\state.txt", L"paused"},
        {L"C:\\obs\\nowplaying.txt", L"T\x00E4!"},
        {L"C:\\obs\\nowplaying.json",
         L"{\"title\": \"T\\u00e4\", \"artist\": \"A\", \"album\": \"L\", \"state\": \"paused\"}"},
    };
    const std::vector<KeptFile> files = KeptFilesFor(options);
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(expected[i].path));
        EXPECT_EQ(files[i].path, expected[i].path);
        EXPECT_EQ(KeptFileText(files[i].text, RenderShownTexts(options, track)), U(expected[i].text));
        // Nothing is marked as known at the start, so the first pass writes each file whatever an
        // earlier run left in it.
        EXPECT_FALSE(files[i].known || files[i].warned || files[i].failed);
    }
    // Without an output option there is nothing to keep, and the folder alone accounts for six
    // records.
    EXPECT_TRUE(KeptFilesFor(Parse({})).empty());
    EXPECT_EQ(KeptFilesFor(Parse({L"--output-dir", L"d"})).size(), 6u);
}

// Two readers keeping one folder never share a temporary file, and each lies beside its file.
TEST(ReaderKeptFiles, TheTemporaryFileIsTheWritersOwn)
{
    const std::wstring path = L"C:\\obs\\title.txt";
    // The same file with two different writer numbers, as two readers on one folder would have.
    const std::wstring one = TemporaryBeside(path, 1234), other = TemporaryBeside(path, 5678);
    EXPECT_NE(one, other);
    for (const std::wstring& temporary : {one, other}) {
        SCOPED_TRACE(testing::PrintToString(temporary));
        EXPECT_NE(temporary, path);
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        // Staying in the folder also keeps the temporary file on the same volume, where a rename
        // does not have to copy.
        EXPECT_EQ(temporary.rfind(L"C:\\obs\\", 0), 0u) << "in the file's own folder";
        // "C:\obs\" is 7 characters long, so the search begins right after the folder and covers
        // just the file name.
        EXPECT_EQ(temporary.find(L'\\', 7), std::wstring::npos) << "not in a folder of its own";
    }
}

TEST(ReaderKeptFiles, OneFolderHasOneMarkNameHoweverItIsSpelt)
{
    // Two readers can notice each other only if they arrive at the same name, so upper and lower
    // case, a closing backslash and forward slashes must make no difference. The number has to
    // make one: slots 0 and 1 and the lock at -1 are separate names for one folder.
    const std::wstring mark = FolderReaderMarkName(L"C:\\Users\\Ann\\nowplaying", 0);
    for (const wchar_t* same : {L"c:\\users\\ann\\NOWPLAYING", L"C:\\Users\\Ann\\nowplaying\\", L"C:/Users/Ann/nowplaying"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(same)));
        EXPECT_EQ(FolderReaderMarkName(same, 0), mark);
    }
    EXPECT_NE(FolderReaderMarkName(L"C:\\Users\\Ann\\nowplaying2", 0), mark) << "another folder";
    EXPECT_NE(FolderReaderMarkName(L"C:\\Users\\Ann\\nowplaying", 1), mark) << "another slot";
    EXPECT_NE(FolderReaderMarkName(L"C:\\Users\\Ann\\nowplaying", -1), mark) << "the lock of the ends";
    EXPECT_EQ(mark.rfind(L"Local\\", 0), 0u) << "this session's";
    // "Local\" takes 6 characters, and past it Windows allows no further backslash in such a name.
    // The folder's path therefore cannot go in as it stands.
    EXPECT_EQ(mark.find(L'\\', 6), std::wstring::npos) << "no backslash past the namespace";
    // Holds for this folder, and leaves ample room below the MAX_PATH limit Windows sets on object
    // names.
    EXPECT_LT(mark.size(), 100u);
}

TEST(ReaderKeptFiles, AWatchConfirmsItsJsonEveryFewSeconds)
{
    const uint64_t every = kConfirmEveryMs, start = 1766400000000;
    // The old stamp is kept while now lies from last up to, but not including, last + every;
    // otherwise the stamp becomes now. A last of 0 stands for no confirmation yet. A clock set
    // back by even 1 ms takes the new time, since keeping the old stamp would leave a time in the
    // future until the clock caught up.
    const struct {
        const char* name;
        uint64_t last, now, stamp;
    } cases[] = {
        {"the first", 0, start, start},
        {"just confirmed", start, start + 1, start},
        {"not yet due", start, start + every - 1, start},
        {"due", start, start + every, start + every},
        {"long overdue", start, start + 10 * every, start + 10 * every},
        {"the clock set back", start, start - 1, start - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfirmedStamp(c.last, c.now), c.stamp);
    }
    // The third argument adds the two closing fields, and the calls without it, as in the tests
    // above, must not show them. Otherwise the JSON would change with the time and not just with
    // the track.
    EXPECT_EQ(RenderJson(kPlaying, false, 1766400000123),
              "{\"title\": \"Title\", \"artist\": \"Artist\", \"album\": \"Album\", \"state\": \"playing\", "
              "\"confirmed\": 1766400000123, \"staleAfter\": 10000}");
    // The stamp 5 is given once to the rendering, and only the folder's JSON may carry it. The
    // title file and the served JSON stay the same from one confirmation to the next.
    const ShownTexts shown = RenderShownTexts(Parse({}), kPlaying, 5);
    EXPECT_EQ(KeptFileText(KeptText::Json, shown), RenderJson(kPlaying, false, 5));
    EXPECT_EQ(shown.json, RenderJson(kPlaying, false)) << "the served JSON is not the folder's";
    EXPECT_EQ(KeptFileText(KeptText::Title, shown), "Title") << "only the JSON carries it";
}

// A library written while it is read: each key's answer comes from the track current at that ask, and
// "changes" moves by one per write. writeAt lists the asks (counted from 0) just before which a write lands.
struct ChangingLibrary {
    // An ask listed twice counts as two writes landing before it.
    std::vector<int> writeAt;
    bool counts = true;  // answers "changes"
    // asks counts the "changes" asks too, so positions in writeAt refer to the whole sequence and
    // not to the text keys alone.
    int asks = 0, writes = 0;
    // A pretended clock that moves only when the reader pauses, so the tests of patience take no
    // real waiting.
    uint64_t clockMs = 0;

    std::string Ask(const std::string& key)
    {
        // Writes land before the answer is made. With writeAt {2}, ask 1 answers "title0", and ask
        // 2 first raises writes to 1 and then answers "artist1", which is just the mixture
        // ReadMoment must not hand out.
        writes += int(std::count(writeAt.begin(), writeAt.end(), asks++));
        // Without a counter the answer is empty, the same answer that means no counter in the
        // tests of LookAtAnswers.
        if (key == "changes")
            return counts ? std::to_string(1000 + writes) : "";
        // The number in a text tells which track it belongs to, so a mixture shows at once. The
        // state stays "playing" and gives no hint of a write.
        return key == "state" ? "playing" : key + std::to_string(writes);
    }

    LibraryReader Reader()
    {
        // The functions hold a pointer to this object, so the library must outlive the reader and
        // stay where it is. They ask a key, turn a library text into its plain bytes, tell the
        // time, and pause by moving the clock on by 1 ms.
        return {[this](const std::string& key) { return Ask(key); },
                [](const LibraryText& text) { return text.bytes; },
                [this] { return clockMs; }, [this] { clockMs += 1; }};
    }
};

TEST(ReaderWatch, OneMomentIsReadWhateverWritesLandMeanwhile)
{
    // With a counter, a try stands if "changes" is the same before and after it. A write at ask 5
    // comes after all four keys, but the counter goes from 1000 to 1001 and the try is thrown
    // away, giving "title1". Without a counter, two tries have to agree: a write at ask 3 leaves
    // "title0" beside "album1" in the first, so it cannot match the later ones.
    const struct {
        const char* name;
        std::vector<int> writeAt;  // asks: 0 "changes" before, 1-4 the keys, 5 "changes" after, 6-10 a second try...
        bool counts;
        bool read;
        std::string title, artist;
    } cases[] = {
        {"quiet: the first try", {}, true, true, "title0", "artist0"},
        {"a write between title and artist: read again, the new track whole", {2}, true, true, "title1", "artist1"},
        {"a write before the last counter: read again", {5}, true, true, "title1", "artist1"},
        {"no counter: two tries agree", {}, false, true, "title0", "artist0"},
        {"no counter, a write in the first try", {3}, false, true, "title1", "artist1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangingLibrary library{c.writeAt, c.counts};
        const LibraryReader reader = library.Reader();
        LibraryMoment moment;
        // The ask for "changes" in the argument is ask 0, made before ReadMoment starts, and it
        // serves as the counter before the first try. Dropping it would shift all the positions in
        // the table by one.
        ASSERT_EQ(ReadMoment(reader, reader.ask("changes"), &moment), c.read);
        EXPECT_EQ(moment.answers.title, c.title);
        EXPECT_EQ(moment.answers.artist, c.artist);
        // The album must come from the same track as the title, whichever of the two that is.
        EXPECT_EQ(moment.answers.album, c.title == "title0" ? "album0" : "album1");
    }
}

TEST(ReaderWatch, ALibraryThatNeverHoldsStillIsGivenUpOnInTime)
{
    // A write lands inside every try, for good: the answers of no moment, within the patience.
    ChangingLibrary library;
    // Writes land at asks 2, 5, 8 and so on. A try spans five asks after its starting counter, so
    // at least one write falls into each. The list has to reach further than the asks made within
    // the patience, or a later try would find the library quiet and succeed.
    for (int i = 0; i < 5000; i += 3)
        library.writeAt.push_back(i + 2);
    const LibraryReader reader = library.Reader();
    LibraryMoment moment;
    // A marker, to show below that a failed read leaves the caller's moment untouched.
    moment.answers.title = "kept";
    EXPECT_FALSE(ReadMoment(reader, reader.ask("changes"), &moment));
    EXPECT_EQ(moment.answers.title, "kept") << "nothing mixed is handed out";
    printf("gave up after %llu ms and %d asks\n", (unsigned long long)library.clockMs, library.asks);
    // The clock began at 0 and moves 1 ms per pause, so its reading is the time spent waiting. It
    // must use up the patience and may overrun it by one pause at most.
    EXPECT_GE(library.clockMs, kMomentPatienceMs);
    EXPECT_LE(library.clockMs, kMomentPatienceMs + 1);

    // A watch keeps its last answers, and looks again at the next pass.
    Watched watched;
    watched.answers.title = "last";
    // Differs from the library's counter, which is above 1000, so a look is due even without being
    // woken. After it fails the mark must still be "5": taking over the new counter would make the
    // next pass believe that nothing had changed.
    watched.mark = "5";
    EXPECT_FALSE(TakeLook(reader, reader.ask("changes"), false, &watched));
    EXPECT_EQ(watched.answers.title, "last");
    EXPECT_EQ(watched.mark, "5");
}

TEST(ReaderWatch, WhenTheAnswersAreLookedAt)
{
    const uint64_t k = kFullLookMs;
    // One reason is enough for a look: no counter at all, a counter that differs from the last, a
    // full look due, or having been woken. With the counter still and no wake, k - 1 ms is too
    // soon and k is due. The first look needs no rule of its own, because "2" differs from the
    // empty last mark.
    const struct {
        const char* name;
        std::string mark, lastMark;
        uint64_t since;
        bool woken;  // the library's wait returned
        bool look;
    } cases[] = {
        {"a library without the counter: every time", "", "", 0, false, true},
        {"the counter moved", "1236", "1234", 0, false, true},
        {"the counter still", "1234", "1234", 1, false, false},
        {"the counter still, just short of a full look", "1234", "1234", k - 1, false, false},
        {"the counter still for a while: a player may have died", "1234", "1234", k, false, true},
        {"the first look at a counter", "2", "", 0, false, true},
        {"woken with the counter still: the owner may have ended", "1234", "1234", 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LookAtAnswers(c.mark, c.lastMark, c.since, c.woken), c.look);
    }

    // Woken with the counter still, the look sees a state that turned without a write (its player died).
    std::string state = "playing";
    // The counter always answers "7" and the clock stands at 1000, so after the first look neither
    // a moved counter nor passing time can cause another. Only being woken is left. The state is
    // captured by reference, so the assignment below changes what the library answers.
    const LibraryReader reader = {[&](const std::string& key) { return key == "changes" ? std::string("7") : key == "state" ? state : key; },
                                  [](const LibraryText& text) { return text.bytes; }, [] { return uint64_t(1000); }, [] {}};
    Watched watched;
    ASSERT_TRUE(TakeLook(reader, "7", true, &watched));
    state = "stopped";
    // False means no new answers were taken, and the watch goes on showing "playing" although the
    // library already says "stopped".
    EXPECT_FALSE(TakeLook(reader, "7", false, &watched)) << "not woken, and the full look not due";
    EXPECT_EQ(watched.answers.state, "playing");
    EXPECT_TRUE(TakeLook(reader, "7", true, &watched));
    EXPECT_EQ(watched.answers.state, "stopped");
}

}  // namespace

namespace {

TEST(ReaderLibraryText, Utf8WhenValidElseAnsiAndACutMarked)
{
    const std::string yoru = "\xE5\xA4\x9C";
    std::string yoru84;
    // 84 characters of 3 bytes make 252; the two extra bytes in the table bring that answer to
    // 254, the length at which answers here count as cut.
    for (int i = 0; i < 84; ++i)
        yoru84 += yoru;
    // At 254 bytes a text is marked as cut even if it ends on a whole character, since nothing
    // tells a text that just fits from one that was shortened. An unfinished character at that end
    // is dropped and the rest judged as UTF-8, which is why 253 letters and an E9 lose the E9. In
    // the four bytes of "Caf\xE9" the same ending cannot come from a cut, so the text is ANSI. An
    // E9 at the front followed by a letter is no UTF-8 either, so all 254 bytes are kept.
    const struct {
        const char* name;
        std::string answer;
        LibraryText text;
    } cases[] = {
        {"empty", "", {"", true, false}},
        {"ASCII", "Title", {"Title", true, false}},
        {"UTF-8", "J\xC3\xA4vla", {"J\xC3\xA4vla", true, false}},
        {"cp1252", "J\xE4vla", {"J\xE4vla", false, false}},
        {"cp1252 ending in a lead byte, short of the limit", "Caf\xE9", {"Caf\xE9", false, false}},
        {"UTF-8 cut by the library inside a character", yoru84 + "\xE5\xA4", {yoru84, true, true}},
        {"UTF-8 that fills the slot whole", std::string(251, 'a') + yoru, {std::string(251, 'a') + yoru, true, true}},
        {"cp1252 that fills the slot", std::string(253, 'a') + "\xE9", {std::string(253, 'a'), true, true}},
        {"cp1252 inside, cut at the limit", "\xE9" + std::string(252, 'a') + "\xE9", {"\xE9" + std::string(252, 'a') + "\xE9", false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryText text = ReadLibraryText(c.answer);
        EXPECT_EQ(text.bytes, c.text.bytes);
        EXPECT_EQ(text.utf8, c.text.utf8);
        EXPECT_EQ(text.cut, c.text.cut);
    }
}

TEST(ReaderLibraryText, ACutTextEndsWithAnEllipsisEverywhereButTheJson)
{
    ShownTrack now = Track(L"T", L"A", L"B", L"playing");
    // Title and album are marked and the artist is not, so the checks below can tell a mark per
    // field from one for the whole track.
    now.cut.title = true;
    now.cut.album = true;
    ReaderOptions options;
    EXPECT_EQ(RenderShownTexts(options, now).line, "A - T\xE2\x80\xA6");
    options.hasFormat = true;
    std::wstring error;
    ASSERT_TRUE(ParseReaderOptions({L"--format", L"{title}|{album}"}, &options, &error)) << testing::PrintToString(error);
    // The JSON keeps the texts as they came and names the cut fields in a list, so a program
    // reading it can tell a cut from an ellipsis that belongs to the title.
    EXPECT_EQ(RenderJson(now, false),
              "{\"title\": \"T\", \"artist\": \"A\", \"album\": \"B\", \"state\": \"playing\", \"cut\": [\"title\", \"album\"]}");
    const ShownTexts shown = RenderShownTexts(options, now);
    EXPECT_EQ(shown.title, "T\xE2\x80\xA6");
    EXPECT_EQ(shown.artist, "A");
    EXPECT_EQ(shown.album, "B\xE2\x80\xA6");
    // The ellipsis goes with each field into the format, so it can stand in the middle of the line
    // as well as at its end.
    EXPECT_EQ(shown.line, "T\xE2\x80\xA6|B\xE2\x80\xA6");
    EXPECT_EQ(shown.json, RenderJson(now, false));
    now.cut = {};
    // With no field cut the list is left out altogether, rather than written empty.
    EXPECT_EQ(RenderJson(now, false), "{\"title\": \"T\", \"artist\": \"A\", \"album\": \"B\", \"state\": \"playing\"}");
}

}  // namespace
