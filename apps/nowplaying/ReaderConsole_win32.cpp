// Standard output and error: the encodings, the byte order mark once, the closed-output words, and a pipe's
// state through ntdll.
#include "apps/nowplaying/ReaderConsole_win32.h"

#include <winternl.h>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/StandardText_win32.h"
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
    out.console = IsConsole(out.handle);
    out.pipe = !out.console && GetFileType(out.handle) == FILE_TYPE_PIPE;
    return out;
}

static std::string ClosedOrWhy(DWORD code)
{
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE)
        return "standard output was closed";
    return "cannot write to standard output: " + SystemMessage(code);
}

bool PrintLine(StandardOutput* out, const std::string& line, std::string* error)
{
    const std::string withEnd = line + "\r\n";
    // The byte order mark starts the stream once, not every line.
    const std::string bytes = out->console ? "" : EncodeText(withEnd, out->encoding, !out->started);
    out->started = true;
    DWORD code = 0;
    if (WriteStandard(out->handle, out->console, withEnd, bytes, &code))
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
    static const auto query =
        FindExport<QueryInformationFile>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    IO_STATUS_BLOCK status = {};
    PipeLocalInformation info = {};
    if (!query || query(out.handle, &status, &info, sizeof info, kFilePipeLocalInformation) < 0)
        return false;
    return info.state == kPipeClosing || info.state == kPipeDisconnected;
}

void PrintProblem(const std::string& text)
{
    WriteStandardText(STD_ERROR_HANDLE, "nowplaying: " + text + "\r\n");
}
