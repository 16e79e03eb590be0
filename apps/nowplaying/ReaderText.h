// What nowplaying prints, no Windows: its options, the --format language, the line, the JSON and
// the files of --output-dir.
#pragma once

#include <string>
#include <vector>

enum class Encoding { Utf8, Utf8Bom, Utf16, Ansi };

// One piece of a --format: literal text, a placeholder, or a [section] of both.
enum class Field { None, Title, Artist, Album, State };
struct FormatPart {
    std::wstring text;               // literal text, when field is None and parts is empty
    Field field = Field::None;       // a placeholder
    std::vector<FormatPart> parts;   // a section: shown only when every placeholder in it has text
    bool section = false;
};

struct ReaderOptions {
    Field key = Field::None;         // one text instead of the line
    std::vector<FormatPart> format;  // empty: "artist - title", or whichever of the two there is
    bool hasFormat = false;
    bool json = false;
    std::wstring stopped;            // the line while nothing plays (escapes applied)
    bool watch = false;
    int intervalMs = 250;
    std::wstring outputPath;
    std::wstring outputDir;
    bool quiet = false;              // nothing on standard output
    int maxLength = 0;               // 0: the line is never cut
    Encoding encoding = Encoding::Utf8;
    std::wstring dllPath;            // empty: the library next to the program
    bool help = false;
    bool version = false;            // --version: the version, nothing else
};

constexpr int kMinIntervalMs = 10, kMaxIntervalMs = 3600000;
constexpr int kMaxLengthLimit = 10000;

// One text as the library answers it. The library carries 8-bit texts unconverted: a player that
// sends UTF-8 (tintplay) and one that sends its ANSI code page are told apart by whether the bytes
// are valid UTF-8. A text that fills the slot (254 bytes) was cut there, and a UTF-8 character the
// cut split is dropped.
constexpr size_t kLibraryTextLimit = 254;
struct LibraryText {
    std::string bytes;  // UTF-8 when utf8, else in the ANSI code page
    bool utf8;
    bool cut;           // the library cut it: shown with an ellipsis
};
LibraryText ReadLibraryText(const std::string& answer);

// Which of the three texts the library cut.
struct CutTexts {
    bool title = false, artist = false, album = false;
};
inline bool operator==(const CutTexts& a, const CutTexts& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album;
}

// What the library answers, before the reader makes sense of it.
struct LibraryAnswers {
    std::wstring title, artist, album;
    std::wstring state;  // "playing", "paused", "stopped"; empty from a library without the key
    CutTexts cut = {};
};

// What is playing as the reader shows it: while stopped, the three texts are empty.
struct ShownTrack {
    std::wstring title, artist, album;
    std::wstring state;  // always one of "playing", "paused", "stopped"
    CutTexts cut = {};   // the texts are whole as read; the files, the line and the page mark these cut
};

inline bool operator==(const ShownTrack& a, const ShownTrack& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state && a.cut == b.cut;
}
inline bool operator==(const LibraryAnswers& a, const LibraryAnswers& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state && a.cut == b.cut;
}

// The texts as the files and the line show them: each one the library cut ends with an ellipsis.
ShownTrack MarkCutTexts(const ShownTrack& now);

// The state the library answers when it knows one; from a library without the key, "stopped"
// exactly when all three texts are empty. A stopped player shows no texts, even those a player
// that has gone left behind.
ShownTrack ResolveShownTrack(const LibraryAnswers& answers);
ShownTrack StoppedTrack();

// On failure, error says in words what is wrong with the arguments.
bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::wstring* error);

// The line: one key's text, the --format, or "artist - title"; the --stopped text while stopped;
// cut to --max-length with an ellipsis. With --json, the JSON object.
std::wstring RenderLine(const ReaderOptions& options, const ShownTrack& now);

// The JSON object of the four fields on one line, and "cut": the names of the texts the library cut,
// when there are any (the texts themselves are as read). asciiOnly escapes every character above 0x7E
// too, so the text means the same in any code page.
std::wstring RenderJson(const ShownTrack& now, bool asciiOnly);

// text cut to at most maxLength characters, the last of them an ellipsis when it was longer.
std::wstring CutToLength(const std::wstring& text, int maxLength);

// The files --output-dir keeps, in this order, and the text each holds.
struct OutputFile {
    const wchar_t* name;
    std::wstring text;
    bool json;  // written ASCII-only in the ANSI encoding
};
std::vector<OutputFile> RenderOutputDir(const ReaderOptions& options, const ShownTrack& now);

extern const char kReaderUsage[];
