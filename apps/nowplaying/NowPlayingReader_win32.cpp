// nowplaying: reads the now-playing texts through GetNowPlayingInfo and prints them, once or on
// every change, to the console, a pipe, a file, or the folder a stream overlay reads.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TintlampVersion.h"
#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderOutput_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderLine.h"
#include "apps/common/PlayerHost.h"

namespace {

// Exit codes, as --help states them.
constexpr int kDone = 0, kWriteFailed = 1, kCannotStart = 2;

LibraryAnswers Ask(GetNowPlayingInfoProc query)
{
    return {WideFromAnsi(QueryNowPlaying(query, "title")), WideFromAnsi(QueryNowPlaying(query, "artist")),
            WideFromAnsi(QueryNowPlaying(query, "album")), WideFromAnsi(QueryNowPlaying(query, "state"))};
}

// The answers of one moment (a track change between the reads of two keys would otherwise pair one
// track's title with the next one's artist): the library's write number is the same before and after
// them. A library too old to answer "changes" is read until two passes in a row agree.
LibraryAnswers ReadAnswers(GetNowPlayingInfoProc query)
{
    LibraryAnswers previous = {};
    for (int pass = 0; pass < 20; ++pass) {
        const std::string before = QueryNowPlaying(query, "changes");
        LibraryAnswers now = Ask(query);
        const std::string after = QueryNowPlaying(query, "changes");
        if (!before.empty() ? before == after : pass > 0 && now == previous)
            return now;
        previous = now;
        Sleep(1);
    }
    return previous;
}

struct Outputs {
    StandardOutput out;
    bool print;                  // standard output takes the line
    bool printed;
    std::wstring line;           // the line it last took
    std::vector<KeptFile> files; // --output's, then the --output-dir folder's
};

enum class Written { Done, FileFailed, OutputClosed };

// Writes what changed. On a failure for good the message is out, unless quietly (after a first failure,
// one message is enough).
Written UpdateOutputs(Outputs* outputs, const ReaderOptions& options, const ShownTrack& now, bool quietly = false)
{
    for (KeptFile& file : outputs->files) {
        const std::string bytes = EncodeText(KeptFileText(file.text, options, now), options.encoding, true);
        if (!file.known) {
            // What an earlier run left is kept if it is already right: no reload for an overlay.
            bool found;
            file.written = ReadFileBytes(file.path, &found);
            file.known = found;
        }
        if (!NeedsWrite(file, bytes))
            continue;
        std::string error;
        const WriteResult result = WriteWholeFile(file.path, bytes, PatienceMs(file), &error);
        switch (TakeWriteResult(&file, result, options.watch, bytes)) {
        case KeptOutcome::Written:
        case KeptOutcome::StillBlocked:
            break;
        case KeptOutcome::Blocked:
            if (!quietly)
                PrintProblem(error + "; trying again at each poll");
            break;
        case KeptOutcome::Failed:
            if (!quietly)
                PrintProblem(error);
            return Written::FileFailed;
        }
    }
    const std::wstring line = RenderLine(options, now);
    if (outputs->print && (!outputs->printed || line != outputs->line)) {
        std::string error;
        if (!PrintLine(&outputs->out, line, &error)) {
            outputs->print = false;  // nothing more goes there, not even the stopped line
            if (!quietly)
                PrintProblem(error);
            return Written::OutputClosed;
        }
        outputs->printed = true;
        outputs->line = line;
    }
    return Written::Done;
}

int Usage()
{
    StandardOutput out = OpenStandardOutput(Encoding::Utf8);
    std::string error;
    const std::string usage = kReaderUsage;
    PrintLine(&out, WideFromUtf8(usage.substr(0, usage.size() - 1)), &error);
    return kDone;
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        PrintProblem("cannot read the command line: " + SystemMessage(GetLastError()));
        return kCannotStart;
    }
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    ReaderOptions options;
    std::wstring problem;
    if (!ParseReaderOptions(args, &options, &problem)) {
        PrintProblem(Utf8FromWide(problem) + " (see nowplaying --help)");
        return kCannotStart;
    }
    if (options.help)
        return Usage();
    if (options.version) {
        StandardOutput out = OpenStandardOutput(Encoding::Utf8);
        std::string error;
        PrintLine(&out, WideFromUtf8("nowplaying " TINTLAMP_VERSION_TEXT), &error);
        return kDone;
    }

    const std::wstring dll = options.dllPath.empty() ? LibraryBesideProgram() : options.dllPath;
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) {
        PrintProblem(LibraryLoadFailure(dll, GetLastError()));
        return kCannotStart;
    }
    auto query = reinterpret_cast<GetNowPlayingInfoProc>(reinterpret_cast<void*>(GetProcAddress(module, "GetNowPlayingInfo")));
    if (!query) {
        PrintProblem(Utf8FromWide(dll) + " has no GetNowPlayingInfo export: it is not iTunesTintlamp.dll");
        return kCannotStart;
    }

    Outputs outputs = {OpenStandardOutput(options.encoding), !options.quiet, false, L"", KeptFilesFor(options)};
    if (!options.outputDir.empty()) {
        std::string error;
        if (!PrepareOutputDir(options.outputDir, &error)) {
            PrintProblem(error);
            return kCannotStart;
        }
    }

    HANDLE stop = nullptr;
    if (options.watch) {
        std::string error;
        if (!(stop = StartStopSignals(&error))) {
            PrintProblem(error);
            FreeLibrary(module);
            return kCannotStart;
        }
    }
    int status = kDone;
    for (;;) {
        const Written written = UpdateOutputs(&outputs, options, ResolveShownTrack(ReadAnswers(query)));
        if (written != Written::Done) {
            // Reading once, a file that cannot be written is an output that could not be opened.
            status = written == Written::FileFailed && !options.watch ? kCannotStart : kWriteFailed;
            break;
        }
        if (!options.watch)
            break;
        if (outputs.print && StandardOutputClosed(outputs.out)) {
            outputs.print = false;
            PrintProblem("standard output was closed");
            status = kWriteFailed;
            break;
        }
        if (WaitForSingleObject(stop, DWORD(options.intervalMs)) == WAIT_OBJECT_0)
            break;
    }
    // However the watch ends, its first pass included, an overlay must not go on showing a song: the
    // outputs say stopped.
    if (options.watch && UpdateOutputs(&outputs, options, StoppedTrack(), status != kDone) != Written::Done)
        status = kWriteFailed;
    StopSignalsHandled();
    FreeLibrary(module);
    return status;
}
