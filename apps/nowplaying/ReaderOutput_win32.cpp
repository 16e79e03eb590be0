// nowplaying's outputs: the console or a pipe, whole-file replacement, and the overlay folder.
#include "apps/nowplaying/ReaderOutput_win32.h"

#include <winternl.h>

#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderEncoding.h"

std::string EncodeText(const std::string& text, Encoding encoding, bool withMark)
{
    const std::string mark = withMark ? ByteOrderMark(encoding) : "";
    switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        return mark + text;
    case Encoding::Utf16:
        return mark + Utf16LeBytes(text);
    case Encoding::Ansi:
        break;
    }
    return AnsiFromWide(WideFromUtf8(text));
}

std::vector<std::string> CharactersAnsiLacks(const std::string& text)
{
    std::vector<std::string> lacking;
    for (const std::string& c : Utf8Characters(text)) {
        // What does not come back the same is lost, to the default character or to a look-alike.
        if (uint8_t(c[0]) >= 0x80 && Utf8FromWide(WideFromAnsi(AnsiFromWide(WideFromUtf8(c)))) != c)
            lacking.push_back(c);
    }
    return lacking;
}

StandardOutput OpenStandardOutput(Encoding encoding)
{
    StandardOutput out = {GetStdHandle(STD_OUTPUT_HANDLE), false, false, encoding, false};
    DWORD mode;
    out.console = GetConsoleMode(out.handle, &mode);
    out.pipe = !out.console && GetFileType(out.handle) == FILE_TYPE_PIPE;
    return out;
}

static std::string ClosedOrWhy(DWORD code)
{
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE)
        return "standard output was closed";
    return "cannot write to standard output: " + SystemMessage(code);
}

// A console takes the text through the wide-character API, whatever its code page; anything else the bytes.
static bool WriteOut(HANDLE handle, bool console, const std::string& text, const std::string& bytes, DWORD* code)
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

bool PrintLine(StandardOutput* out, const std::string& line, std::string* error)
{
    const std::string withEnd = line + "\r\n";
    // The byte order mark starts the stream once, not every line.
    const std::string bytes = out->console ? "" : EncodeText(withEnd, out->encoding, !out->started);
    out->started = true;
    DWORD code = 0;
    if (WriteOut(out->handle, out->console, withEnd, bytes, &code))
        return true;
    *error = ClosedOrWhy(code);
    return false;
}

// FilePipeLocalInformation, as the driver kit declares it.
struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable, outboundQuota,
        writeQuotaAvailable, state, end;
};
using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
constexpr ULONG kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnected = 1, kPipeClosing = 4;

bool StandardOutputClosed(const StandardOutput& out)
{
    // A write would tell, but a watch writes only on a change; the pipe's state tells at once.
    if (!out.pipe)
        return false;
    static const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK status = {};
    PipeLocalInformation info = {};
    if (!query || query(out.handle, &status, &info, sizeof info, kFilePipeLocalInformation) < 0)
        return false;
    return info.state == kPipeClosing || info.state == kPipeDisconnected;
}

void PrintProblem(const std::string& text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, code;
    const std::string line = "nowplaying: " + text + "\r\n";
    WriteOut(err, GetConsoleMode(err, &mode), line, line, &code);
}

static bool WriteNewFile(const std::wstring& path, const std::string& bytes, DWORD* code)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
              FlushFileBuffers(file);
    *code = ok ? 0 : GetLastError();
    if (!CloseHandle(file) && ok) {
        *code = GetLastError();
        ok = false;
    }
    return ok;
}

WriteResult WriteWholeFile(const std::wstring& path, const std::string& bytes, DWORD patienceMs, std::string* error)
{
    // A folder or a read-only file refuses the move for good: said as such, and never waited on.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot write " + Utf8FromWide(path) + ": it is a folder";
        return WriteResult::Failed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        *error = "cannot replace " + Utf8FromWide(path) + ": the file is read-only";
        return WriteResult::Failed;
    }
    const std::wstring temporary = TemporaryBeside(path, GetCurrentProcessId());
    DWORD code = 0;
    if (!WriteNewFile(temporary, bytes, &code)) {
        DeleteFileW(temporary.c_str());
        *error = "cannot write " + Utf8FromWide(path) + ": " + SystemMessage(code);
        return WriteResult::Failed;
    }
    // A reader holding the file open without delete sharing blocks the move for a moment.
    for (DWORD waited = 0;; waited += 20) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return WriteResult::Done;
        code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || waited >= patienceMs)
            break;
        Sleep(20);
    }
    DeleteFileW(temporary.c_str());
    *error = "cannot replace " + Utf8FromWide(path) + ": " + SystemMessage(code);
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? WriteResult::Blocked : WriteResult::Failed;
}

std::string OverlayPage()
{
    HRSRC found = FindResourceW(nullptr, L"OVERLAY_HTML", MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found)) : std::string();
}

bool PrepareOutputDir(const std::wstring& folder, std::string* error)
{
    const DWORD made = CreateDirectoryW(folder.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
        *error = "cannot make the folder " + Utf8FromWide(folder) + ": " + SystemMessage(made);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = Utf8FromWide(folder) + " is a file, not a folder";
        return false;
    }
    // The page is the user's once it is there: written only where there is none. The move that does
    // not replace is the test, so a page that appears at any moment before it is kept.
    const std::wstring page = folder + L"\\overlay.html", temporary = TemporaryBeside(page, GetCurrentProcessId());
    DWORD code = 0;
    if (WriteNewFile(temporary, OverlayPage(), &code) && MoveFileExW(temporary.c_str(), page.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (!code)
        code = GetLastError();
    DeleteFileW(temporary.c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || GetFileAttributesW(page.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;  // there is a page: the user's, or one a reader beside us just put there
    *error = "cannot write " + Utf8FromWide(page) + ": " + SystemMessage(code);
    return false;
}
