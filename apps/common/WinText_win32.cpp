// Text conversions and error messages through the system's own tables.
#include "WinText.h"

#include "apps/common/ProblemText.h"

#include <cstdio>

static std::string Narrow(const std::wstring& text, UINT codePage, DWORD flags = 0)
{
    int n = WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

static std::wstring Widen(const std::string& text, UINT codePage)
{
    int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string Utf8FromWide(const std::wstring& text)
{
    return Narrow(text, CP_UTF8);
}

std::wstring WideFromUtf8(const std::string& text)
{
    return Widen(text, CP_UTF8);
}

std::wstring WideFromAnsi(const std::string& text)
{
    return Widen(text, CP_ACP);
}

std::string AnsiFromWide(const std::wstring& text)
{
    // What the code page lacks becomes its default character, never a look-alike: a best fit would turn
    // a fullwidth quote or backslash in a title into the ASCII one a script reading the file acts on.
    // A UTF-8 code page lacks nothing, and takes no such flag.
    return Narrow(text, CP_ACP, GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS);
}

// The text a module's message table holds for code (the system's when module is null), without its
// trailing newline and full stop; empty when it has none.
static std::wstring TableMessage(HMODULE module, DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0,
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", text ? n : 0);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    return message;
}

// Words for the Media Foundation and WIC failures a user is likely to meet, for a system whose
// tables have none.
static const char* KnownMessage(DWORD code)
{
    static const struct {
        DWORD code;
        const char* words;
    } known[] = {
        {0xC00D36C4, "the byte stream type of the given URL is unsupported"},  // MF_E_UNSUPPORTED_BYTESTREAM_TYPE
        {0xC00D36BE, "the file is not in a valid format"},                     // MF_E_INVALID_FILE_FORMAT
        {0xC00D36B4, "the data specified for the media type is invalid, inconsistent, or not supported"},
        {0xC00D3E98, "the media format is not supported"},                     // MF_E_UNSUPPORTED_FORMAT
        {0xC00D5212, "no suitable transform was found to decode the content"},  // MF_E_TOPO_CODEC_NOT_FOUND
        {0x88982F50, "the component cannot be found"},                         // WINCODEC_ERR_COMPONENTNOTFOUND
        {0x88982F07, "the image format is unknown"},                           // WINCODEC_ERR_UNKNOWNIMAGEFORMAT
    };
    for (const auto& k : known)
        if (k.code == code)
            return k.words;
    return nullptr;
}

std::string SystemMessage(DWORD code, const std::string& insert)
{
    std::wstring message = TableMessage(nullptr, code);
    // Media Foundation's texts live in mferror.dll, not in the system's table. Loaded as data from
    // System32 only, so that no file beside the program is mapped.
    if (message.empty()) {
        HMODULE errors =
            LoadLibraryExW(L"mferror.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (errors) {
            message = TableMessage(errors, code);
            FreeLibrary(errors);
        }
    }
    if (!message.empty())
        return FillInserts(Utf8FromWide(message), insert);
    if (const char* words = KnownMessage(code))
        return words;
    char number[32];
    snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
    return number;
}

std::string ReadFileBytes(const std::wstring& path, bool* found)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    *found = file != INVALID_HANDLE_VALUE;
    if (!*found)
        return bytes;
    char chunk[4096];
    DWORD got;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

std::wstring ModulePath(HMODULE module)
{
    // Long enough for any path the system hands out; the first try nearly always fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramPath()
{
    return ModulePath(nullptr);
}

std::wstring ProgramDirectory()
{
    const std::wstring path = ProgramPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}
