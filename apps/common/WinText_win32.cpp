// Text conversions and error messages through the system's own tables.
#include "WinText.h"

#include <cstdio>

static std::string Narrow(const std::wstring& text, UINT codePage)
{
    int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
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
    return Narrow(text, CP_ACP);
}

std::string SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    if (message.empty()) {
        char number[32];
        snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
        return number;
    }
    return Utf8FromWide(message);
}

std::wstring ProgramDirectory()
{
    // Long enough for any path the system hands out; the first try nearly always fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}
