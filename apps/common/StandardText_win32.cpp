// Text to a standard handle: the console's wide characters, or the bytes to a pipe or a file.
#include "apps/common/StandardText_win32.h"

#include "apps/common/WinText.h"

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

bool WriteStandard(HANDLE handle, bool console, const std::string& text, const std::string& bytes, DWORD* code)
{
    DWORD written = 0;
    if (console) {
        const std::wstring wide = WideFromUtf8(text);
        if (WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr))
            return true;
        *code = GetLastError();
        return false;
    }
    for (size_t done = 0; done < bytes.size(); done += written) {
        if (!WriteFile(handle, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) || written == 0) {
            *code = GetLastError();
            return false;
        }
    }
    return true;
}

void WriteStandardText(DWORD which, const std::string& text)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD code;
    WriteStandard(handle, IsConsole(handle), text, text, &code);
}
