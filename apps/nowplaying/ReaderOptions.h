// nowplaying's arguments: what each option chooses, and the rules between them.
#pragma once

#include <string>
#include <vector>

#include "apps/nowplaying/ReaderFormat.h"

enum class Encoding { Utf8, Utf8Bom, Utf16, Ansi };

// The port --serve listens on when none is given; as text for --help.
#define NOWPLAYING_DEFAULT_PORT 8975
#define NOWPLAYING_TEXT_OF(x) #x
#define NOWPLAYING_TEXT(x) NOWPLAYING_TEXT_OF(x)
constexpr int kDefaultServePort = NOWPLAYING_DEFAULT_PORT;

struct ReaderOptions {
    Field key = Field::None;         // one text instead of the line
    std::vector<FormatPart> format;  // empty: "artist - title", or whichever of the two there is
    bool hasFormat = false;
    bool json = false;
    std::string stopped;             // the line while nothing plays (escapes applied), UTF-8
    bool watch = false;
    int intervalMs = 250;
    std::wstring outputPath;
    std::wstring outputDir;
    bool quiet = false;              // nothing on standard output
    int maxLength = 0;               // 0: the line is never cut
    Encoding encoding = Encoding::Utf8;
    std::wstring dllPath;            // empty: the library next to the program
    bool serve = false;              // serves the overlay and the texts over HTTP (and watches)
    int servePort = kDefaultServePort;  // 0: any free port
    std::wstring bindAddress = L"127.0.0.1";
    bool help = false;
    bool version = false;            // --version: the version, nothing else
};

constexpr int kMinIntervalMs = 10, kMaxIntervalMs = 3600000;
constexpr int kMaxLengthLimit = 10000;

// On failure, error says in words what is wrong with the arguments, on one line.
bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::wstring* error);

extern const char kReaderUsage[];
