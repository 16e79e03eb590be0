// nowplaying: reads the now-playing texts through GetNowPlayingInfo and prints them, once or on
// every change, to the console, a pipe or a file that overlays read.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TintlampVersion.h"
#include "ReaderText.h"

namespace {

using NowPlayingQuery = int32_t(__stdcall*)(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t);

HANDLE s_Stop;  // set by Ctrl+C

int Fail(const std::string& message)
{
    fprintf(stderr, "nowplaying: %s\n", message.c_str());
    return 2;
}

std::string Narrow(const std::wstring& text, UINT codePage = CP_ACP)
{
    int n = WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromAnsi(const char* text)
{
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

std::wstring Ask(NowPlayingQuery query, const char* key)
{
    char buffer[512] = {};  // the answer is at most 255 characters and its NUL
    lstrcpynA(buffer, key, sizeof buffer);
    query(0, 0, buffer, 0, 0, 0);
    buffer[sizeof buffer - 1] = 0;
    return FromAnsi(buffer);
}

// The three texts of one track: read until two passes in a row agree (a track change between the
// reads of two keys would otherwise pair one track's title with the next one's artist).
NowPlayingTexts ReadTexts(NowPlayingQuery query)
{
    NowPlayingTexts previous = {Ask(query, "title"), Ask(query, "artist"), Ask(query, "album")};
    for (int pass = 0; pass < 20; ++pass) {
        NowPlayingTexts now = {Ask(query, "title"), Ask(query, "artist"), Ask(query, "album")};
        if (now == previous)
            break;
        previous = now;
        Sleep(1);
    }
    return previous;
}

std::string Encode(const std::wstring& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        return Narrow(text, CP_UTF8);
    case Encoding::Utf16:
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    case Encoding::Ansi:
        return Narrow(text, CP_ACP);
    }
    return "";
}

std::string ByteOrderMark(Encoding encoding)
{
    return encoding == Encoding::Utf8Bom ? "\xEF\xBB\xBF" : encoding == Encoding::Utf16 ? "\xFF\xFE" : "";
}

// One line to standard output: as text on a console, else as bytes in the chosen encoding.
void PrintLine(const std::wstring& line, Encoding encoding)
{
    static bool started;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, written;
    const std::wstring withEnd = line + L"\r\n";
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, withEnd.c_str(), DWORD(withEnd.size()), &written, nullptr);
        return;
    }
    std::string bytes = (started ? "" : ByteOrderMark(encoding)) + Encode(withEnd, encoding);
    started = true;
    WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

// The whole file replaced at once: written beside it, then moved over it, so a reader sees the old
// text or the new one, never a part.
bool WriteOutput(const std::wstring& path, const std::wstring& text, Encoding encoding, std::string* error)
{
    const std::string bytes = ByteOrderMark(encoding) + Encode(text, encoding);
    const std::wstring temporary = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(file);
    DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // A reader holding the file open without delete sharing blocks the move for a moment.
    for (int attempt = 0; ok && attempt < 50; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
            break;
        Sleep(20);
    }
    DeleteFileW(temporary.c_str());
    *error = "cannot write " + Narrow(path) + " (error " + std::to_string(code) + ")";
    return false;
}

BOOL WINAPI OnControl(DWORD)
{
    SetEvent(s_Stop);
    return TRUE;
}

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    ReaderOptions options;
    std::string error;
    if (!ParseReaderOptions(args, &options, &error))
        return Fail(error + " (see nowplaying --help)");
    if (options.help) {
        printf("%s", kReaderUsage);
        return 0;
    }
    if (options.version) {
        printf("nowplaying " TINTLAMP_VERSION_TEXT "\n");
        return 0;
    }

    const std::wstring dll = options.dllPath.empty() ? ProgramDirectory() + L"iTunesTintlamp.dll" : options.dllPath;
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module)
        return Fail("cannot load " + Narrow(dll) + " (error " + std::to_string(GetLastError()) + ")");
    auto query = reinterpret_cast<NowPlayingQuery>(reinterpret_cast<void*>(GetProcAddress(module, "GetNowPlayingInfo")));
    if (!query)
        return Fail(Narrow(dll) + " has no GetNowPlayingInfo export");

    s_Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    std::wstring printed, written;
    bool warned = false;
    for (bool first = true;; first = false) {
        std::wstring text = RenderTexts(options, ReadTexts(query));
        if (!options.outputPath.empty() && (first || text != written)) {
            if (WriteOutput(options.outputPath, text, options.encoding, &error)) {
                written = text;
                warned = false;
            } else if (first) {
                return Fail(error);
            } else if (!warned) {
                // An overlay holding the file may block the move for a while: try again next poll.
                fprintf(stderr, "nowplaying: %s; trying again\n", error.c_str());
                warned = true;
            }
        }
        if (first || text != printed) {
            PrintLine(text, options.encoding);
            printed = text;
        }
        if (!options.watch || WaitForSingleObject(s_Stop, DWORD(options.intervalMs)) == WAIT_OBJECT_0)
            break;
    }
    FreeLibrary(module);
    return 0;
}
