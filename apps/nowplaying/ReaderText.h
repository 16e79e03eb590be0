// What nowplaying prints, no Windows: its options, the line made of the three texts, and JSON.
#pragma once

#include <string>
#include <vector>

enum class Encoding { Utf8, Utf8Bom, Utf16, Ansi };

struct ReaderOptions {
    std::wstring key;        // "title", "artist" or "album"; empty for the whole line
    std::wstring format;     // with {title}, {artist}, {album}; empty for "artist - title"
    bool json = false;
    std::wstring stopped;    // printed instead of an empty line when nothing plays
    bool watch = false;
    int intervalMs = 250;
    std::wstring outputPath;
    Encoding encoding = Encoding::Utf8;
    std::wstring dllPath;    // empty: the library next to the program
    bool help = false;
    bool version = false;
};

struct NowPlayingTexts {
    std::wstring title, artist, album;
};

inline bool operator==(const NowPlayingTexts& a, const NowPlayingTexts& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album;
}

// On failure, error says what is wrong with the arguments.
bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::string* error);

// The text to show for the texts, as the options ask; the stopped text when all three are empty.
std::wstring RenderTexts(const ReaderOptions& options, const NowPlayingTexts& texts);

extern const char kReaderUsage[];
