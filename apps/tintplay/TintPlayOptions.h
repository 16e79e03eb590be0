// tintplay's command line, exit codes and window title, no Windows.
#pragma once

#include <string>
#include <vector>

// What tintplay returns; --help and the README list them.
enum ExitCode : int {
    kExitPlayed = 0,      // played to the end, to --seconds, or until the window was closed
    kExitFileRefused = 1, // the file is missing, unreadable, not audio, or in a format nothing here decodes
    kExitUsage = 2,       // the command line is wrong; nothing was played
    kExitLibrary = 3,     // the visualizer library cannot be loaded or does not register
    kExitScreenshot = 4,  // the screenshot cannot be saved
    kExitSystem = 5,      // Windows refused something playback needs (a window, a reading error mid-track)
};

enum class ImageFormat { None, Png, Jpeg, Bmp };

struct TintPlayOptions {
    std::wstring filePath;        // empty: the built-in track
    std::wstring dllPath;         // empty: the library next to the program
    double seconds = -1;          // stop after this much playing; negative: at the end of the track
    std::wstring screenshotPath;  // empty: none
    ImageFormat screenshotFormat = ImageFormat::None;
    double screenshotAt = -1;     // negative: at the end
    bool syncReport = false;      // say at the end how far the visualizer's frames were from the position
    bool help = false;
    bool version = false;
};

// On failure, error says in words what is wrong, naming the argument.
bool ParseTintPlayOptions(const std::vector<std::wstring>& args, TintPlayOptions* options, std::string* error);

// The extension of the path's file name, dot included, in lower case; empty when it has none.
std::wstring FileExtension(const std::wstring& path);

// The format a screenshot path asks for by its extension (.png, .jpg, .jpeg, .bmp, any case).
ImageFormat ImageFormatOf(const std::wstring& path);

// Once the track's length is known, before it plays: a screenshot time past the end is refused.
bool CheckOptionsForTrack(const TintPlayOptions& options, double duration, std::string* error);

// The file's name without folder and extension: the title of an untagged track.
std::wstring FileTitle(const std::wstring& path);

// "1:05" or "1:02:03".
std::string ClockText(double seconds);

// The track's part of the window's title, UTF-8: "Title - Artist", the artist part only with an artist.
std::string TrackCaption(const std::string& title, const std::string& artist);

// The window's title: the track's part, as the window takes it, then "  0:12 / 3:45 - Lumawinky".
std::wstring WindowTitle(const std::wstring& track, double position, double duration, bool paused);

extern const char kTintPlayUsage[];
