// nowplaying's options and output text.
#include "ReaderText.h"

#include <cstdio>
#include <cwchar>

const char kReaderUsage[] =
    "usage: nowplaying [title|artist|album] [--format TEXT] [--json] [--stopped TEXT]\n"
    "                  [--watch] [--interval MS] [--output FILE] [--encoding utf8|utf8-bom|utf16|ansi]\n"
    "                  [--dll PATH]\n"
    "Prints what the Lumawinky visualizer in iTunesTintlamp.dll last announced: \"artist - title\" by\n"
    "default, one text with a key, or --format with {title}, {artist} and {album}.\n"
    "  --json           the three texts as a JSON object\n"
    "  --stopped TEXT   printed instead of an empty line when nothing plays\n"
    "  --watch          a line each time the texts change, polling every --interval MS (250); Ctrl+C ends\n"
    "  --output FILE    keeps FILE holding the text, replaced whole on each change\n"
    "  --encoding       of what is written (default utf8); the player's texts are in the ANSI code page\n"
    "  --dll PATH       the library to read (default: the one next to this program)\n"
    "The texts are shared only between processes that load the very same DLL file: point --dll at the\n"
    "iTunesTintlamp.dll in the player's plug-ins folder, not at a copy.\n";

static std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// Checks that every {placeholder} is one we know; {{ and }} stand for braces.
static bool CheckFormat(const std::wstring& format, std::string* error)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'{' && i + 1 < format.size() && format[i + 1] == L'{') {
            ++i;
        } else if (format[i] == L'{') {
            size_t close = format.find(L'}', i);
            std::wstring name = format.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
            if (close == std::wstring::npos || (name != L"title" && name != L"artist" && name != L"album")) {
                *error = "unknown placeholder {" + Narrow(name) + (close == std::wstring::npos ? "" : "}") +
                         " in --format (use {title}, {artist}, {album})";
                return false;
            }
            i = close;
        }
    }
    return true;
}

bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->help = true;
        } else if (arg == L"--version") {
            options->version = true;
        } else if (arg == L"--json") {
            options->json = true;
        } else if (arg == L"--watch") {
            options->watch = true;
        } else if (arg == L"--format" && hasValue) {
            options->format = args[++i];
            if (!CheckFormat(options->format, error))
                return false;
        } else if (arg == L"--stopped" && hasValue) {
            options->stopped = args[++i];
        } else if (arg == L"--interval" && hasValue) {
            const std::wstring& value = args[++i];
            wchar_t* end = nullptr;
            long ms = wcstol(value.c_str(), &end, 10);
            if (value.empty() || *end || ms < 10 || ms > 3600000) {
                *error = "--interval takes milliseconds, from 10 to 3600000";
                return false;
            }
            options->intervalMs = int(ms);
        } else if (arg == L"--output" && hasValue) {
            options->outputPath = args[++i];
        } else if (arg == L"--dll" && hasValue) {
            options->dllPath = args[++i];
        } else if (arg == L"--encoding" && hasValue) {
            const std::wstring& value = args[++i];
            if (value == L"utf8")
                options->encoding = Encoding::Utf8;
            else if (value == L"utf8-bom")
                options->encoding = Encoding::Utf8Bom;
            else if (value == L"utf16")
                options->encoding = Encoding::Utf16;
            else if (value == L"ansi")
                options->encoding = Encoding::Ansi;
            else {
                *error = "unknown encoding " + Narrow(value) + " (use utf8, utf8-bom, utf16 or ansi)";
                return false;
            }
        } else if (!arg.empty() && arg[0] == L'-') {
            *error = "unknown option " + Narrow(arg) + (hasValue ? "" : " (or its value is missing)");
            return false;
        } else if (options->key.empty() && (arg == L"title" || arg == L"artist" || arg == L"album")) {
            options->key = arg;
        } else {
            *error = "unknown key " + Narrow(arg) + " (use title, artist or album)";
            return false;
        }
    }
    if (!options->key.empty() && (options->json || !options->format.empty())) {
        *error = "a key cannot be combined with --format or --json";
        return false;
    }
    return true;
}

static std::wstring JsonString(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (c < 0x20) {
                wchar_t escaped[8];
                swprintf(escaped, 8, L"\\u%04x", unsigned(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + L"\"";
}

static std::wstring Fill(const std::wstring& format, const NowPlayingTexts& texts)
{
    std::wstring out;
    for (size_t i = 0; i < format.size(); ++i) {
        if ((format[i] == L'{' || format[i] == L'}') && i + 1 < format.size() && format[i + 1] == format[i]) {
            out += format[i++];
        } else if (format[i] == L'{') {
            size_t close = format.find(L'}', i);
            std::wstring name = format.substr(i + 1, close - i - 1);
            out += name == L"title" ? texts.title : name == L"artist" ? texts.artist : texts.album;
            i = close;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::wstring RenderTexts(const ReaderOptions& options, const NowPlayingTexts& texts)
{
    if (options.json)
        return L"{\"title\": " + JsonString(texts.title) + L", \"artist\": " + JsonString(texts.artist) +
               L", \"album\": " + JsonString(texts.album) + L"}";
    if (texts.title.empty() && texts.artist.empty() && texts.album.empty())
        return options.stopped;
    if (options.key == L"title")
        return texts.title;
    if (options.key == L"artist")
        return texts.artist;
    if (options.key == L"album")
        return texts.album;
    if (!options.format.empty())
        return Fill(options.format, texts);
    if (texts.artist.empty())
        return texts.title;
    return texts.artist + L" - " + texts.title;
}
