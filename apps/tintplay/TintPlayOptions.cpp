// tintplay's options, checked whole before anything plays.
#include "TintPlayOptions.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "apps/common/TextCodec.h"

const char kTintPlayUsage[] =
    "usage: tintplay [FILE] [--dll PATH] [--seconds N] [--screenshot IMAGE] [--screenshot-at T] [--sync-report]\n"
    "       tintplay --help | /? | --version\n"
    "Plays FILE (the built-in demo track without one) through the Lumawinky visualizer of\n"
    "iTunesTintlamp.dll in a window of its own, as the player drives it.\n"
    "  FILE               a WAV (PCM 8 to 32 bits, float 32 or 64, 1 to 8 channels, any rate),\n"
    "                     or MP3, FLAC and whatever else the system's Media Foundation decodes\n"
    "  --dll PATH         the visualizer library (default: iTunesTintlamp.dll next to tintplay)\n"
    "  --seconds N        stop after N seconds of playing\n"
    "  --screenshot IMAGE save the window's drawing area at the end, as .png, .jpg/.jpeg or .bmp\n"
    "  --screenshot-at T  take it T seconds into the track instead\n"
    "  --sync-report      say at the end how far behind the playing position the visualizer's frames were\n"
    "Space pauses and resumes; closing the window stops.\n"
    "Exit codes: 0 played; 1 the file cannot be played; 2 a wrong command line;\n"
    "3 the library cannot be loaded or does not register; 4 the screenshot cannot be saved;\n"
    "5 Windows refused something playback needs.\n";

namespace {

std::string Quoted(const std::wstring& text)
{
    return "\"" + Utf8FromWideText(text) + "\"";
}

// Seconds as typed: a plain non-negative decimal number, no more than about 115 days.
bool ParseSeconds(const std::wstring& text, double* value)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || c == L'.'))
            return false;
    wchar_t* end = nullptr;
    *value = wcstod(text.c_str(), &end);
    return end && *end == 0 && std::isfinite(*value) && *value <= 1e7;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return text;
}

std::string Number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::wstring FileExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    const size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return Lower(path.substr(dot));
}

ImageFormat ImageFormatOf(const std::wstring& path)
{
    const std::wstring extension = FileExtension(path);
    if (extension == L".png")
        return ImageFormat::Png;
    if (extension == L".jpg" || extension == L".jpeg")
        return ImageFormat::Jpeg;
    if (extension == L".bmp")
        return ImageFormat::Bmp;
    return ImageFormat::None;
}

bool ParseTintPlayOptions(const std::vector<std::wstring>& args, TintPlayOptions* options, std::string* error)
{
    bool secondsGiven = false;
    static const wchar_t* const kValued[] = {L"--dll", L"--seconds", L"--screenshot", L"--screenshot-at"};
    std::vector<std::wstring> seen;  // to refuse an option given twice, as nowplaying does
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        for (const wchar_t* name : kValued) {
            const size_t n = wcslen(name);
            if (arg.size() > n && arg.compare(0, n, name) == 0 && arg[n] == L'=') {
                *error = "unknown option " + Utf8FromWideText(arg) + ": write the value after a space, " +
                         Utf8FromWideText(name) + " " + Quoted(arg.substr(n + 1));
                return false;
            }
            if (arg == name) {
                for (const std::wstring& before : seen)
                    if (before == arg) {
                        *error = Utf8FromWideText(arg) + " is given twice";
                        return false;
                    }
                seen.push_back(arg);
            }
        }
        auto needs = [&](const char* what) {
            *error = Utf8FromWideText(arg) + " needs " + what;
            return false;
        };
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->help = true;
        } else if (arg == L"--version") {
            options->version = true;
        } else if (arg == L"--sync-report") {
            options->syncReport = true;
        } else if (arg == L"--dll") {
            if (!hasValue)
                return needs("the path of the visualizer library");
            options->dllPath = args[++i];
        } else if (arg == L"--seconds" || arg == L"--screenshot-at") {
            const bool at = arg == L"--screenshot-at";
            double value;
            if (!hasValue)
                return needs("a number of seconds");
            if (!ParseSeconds(args[i + 1], &value)) {
                *error = Utf8FromWideText(arg) + " needs a number of seconds, not " + Quoted(args[i + 1]);
                return false;
            }
            ++i;
            if (!at && value <= 0) {
                *error = "--seconds needs more than 0 seconds";
                return false;
            }
            (at ? options->screenshotAt : options->seconds) = value;
            secondsGiven |= !at;
        } else if (arg == L"--screenshot") {
            if (!hasValue)
                return needs("an image file name ending in .png, .jpg, .jpeg or .bmp");
            options->screenshotPath = args[++i];
            options->screenshotFormat = ImageFormatOf(options->screenshotPath);
            if (options->screenshotFormat == ImageFormat::None) {
                *error = "cannot save a screenshot as " + Quoted(options->screenshotPath) +
                         ": the name must end in .png, .jpg, .jpeg or .bmp";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == L'-') {
            *error = "unknown option " + Utf8FromWideText(arg);
            return false;
        } else if (options->filePath.empty() && !arg.empty()) {
            options->filePath = arg;
        } else {
            *error = arg.empty() ? "an empty file name" : "one file at a time: " + Quoted(arg) + " is a second";
            return false;
        }
    }
    if (options->screenshotAt >= 0 && options->screenshotPath.empty()) {
        *error = "--screenshot-at needs --screenshot IMAGE as well";
        return false;
    }
    if (secondsGiven && options->screenshotAt > options->seconds) {
        *error = "--screenshot-at " + Number(options->screenshotAt) + " is past --seconds " + Number(options->seconds);
        return false;
    }
    return true;
}

bool CheckOptionsForTrack(const TintPlayOptions& options, double duration, std::string* error)
{
    if (options.screenshotAt > duration) {
        *error = "--screenshot-at " + Number(options.screenshotAt) + " is past the end of the track (" +
                 ClockText(duration) + ")";
        return false;
    }
    return true;
}

std::wstring FileTitle(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ClockText(double seconds)
{
    const long whole = seconds > 0 && seconds < 2e9 ? long(seconds) : 0;
    char text[32];
    if (whole >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string TrackCaption(const std::string& title, const std::string& artist)
{
    std::string text = title;
    if (!artist.empty())
        text += (text.empty() ? "" : " - ") + artist;
    return text;
}

std::wstring WindowTitle(const std::wstring& track, double position, double duration, bool paused)
{
    std::string clock = "  " + ClockText(position) + " / " + ClockText(duration);
    if (paused)
        clock += "  (paused)";
    clock += " - Lumawinky";
    return track + std::wstring(clock.begin(), clock.end());  // ASCII, a character a unit
}
