// nowplaying: reads the now-playing texts through GetNowPlayingInfo and prints them, once or on
// every change, to the console, a pipe, a file, the folder a stream overlay reads, or its own server.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "TintlampVersion.h"
#include "apps/common/WinText.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/LibraryFile_win32.h"
#include "apps/common/LoadFailure_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/InstalledLibrary_win32.h"
#include "apps/nowplaying/FolderReaders_win32.h"
#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderLine.h"
#include "apps/nowplaying/PlayerCopy_win32.h"
#include "apps/nowplaying/ReaderConsole_win32.h"
#include "apps/nowplaying/ReaderOutput_win32.h"
#include "apps/nowplaying/ReaderServer_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "apps/nowplaying/ServeRules.h"
#include "apps/nowplaying/TrayOverlay_win32.h"

namespace {

// Exit codes, as --help states them.
constexpr int kDone = 0, kWriteFailed = 1, kCannotStart = 2, kPortInUse = 3;

// How often a server looks at a library too old to wake it on a write: a change must reach the page
// within tens of milliseconds, and every look costs CPU while nothing changes.
constexpr DWORD kServePollMs = 10;

// The library read, and how: a text from a player that sends UTF-8 (tintplay) as that, else in the
// player's ANSI code page.
struct Library {
    HMODULE module;
    GetNowPlayingInfoProc query;
    std::wstring path;
    bool playersCopy;  // --dll player
    LibraryReader reader;
};

LibraryReader ReaderOf(GetNowPlayingInfoProc query)
{
    return {[query](const std::string& key) { return QueryNowPlaying(query, key.c_str()); },
            [](const LibraryText& text) { return text.utf8 ? text.bytes : Utf8FromWide(WideFromAnsi(text.bytes)); },
            [] { return uint64_t(GetTickCount64()); }, [] { Sleep(1); }};
}

uint64_t UnixTimeMs()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t since1601 = uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return since1601 / 10000 - 11644473600000ull;
}

// What the server answers with: the pass's texts as they are.
ServedTexts TextsToServe(const ShownTexts& shown)
{
    return {shown.title, shown.artist, shown.album, shown.state, shown.line, shown.json};
}

// Where the texts go, and what each was last given.
struct Outputs {
    StandardOutput out;
    bool print;                  // standard output takes the line
    bool printed;
    std::string line;            // the line it last took
    std::vector<KeptFile> files; // --output's, then the --output-dir folder's
    uint64_t confirmedMs;        // the folder's JSON says a watch confirmed it then; 0: it does not
    std::string lost;            // characters the ANSI code page could not hold, said once each
    ReaderServer* server;        // --serve's; null without it, or before it started
    HANDLE stop;                 // a watch's stop signals; null before they are set up
    bool watching;               // the watch began: however it ends, the outputs are left saying stopped
    bool tray;                   // --tray: the notification area's icon shows the address and the track
    FolderReaders folderReaders; // the other readers that keep the same --output-dir folder
};

// In the ANSI encoding a text file, a pipe or a redirected output loses what the code page lacks: said
// once for each such character, where (as "in FILE" or "on standard output").
void SayWhatAnsiLoses(Outputs* outputs, const std::string& text, const std::string& where)
{
    std::string fresh;
    for (const std::string& c : CharactersAnsiLacks(text))
        if (outputs->lost.find(c) == std::string::npos && fresh.find(c) == std::string::npos)
            fresh += (fresh.empty() ? "" : " ") + c;
    if (fresh.empty())
        return;
    outputs->lost += fresh;
    PrintProblem("the ANSI code page (" + std::to_string(GetACP()) + ") cannot hold " + fresh +
                 ": written as ? " + where + "; --encoding utf8 or utf16 keeps them");
}

enum class Written { Done, FileFailed, OutputClosed };

// While the copy read says stopped, a player may be playing with another one (the player loads its own,
// from its plug-ins folder): said once, with what to type, when that copy says it plays. Looked for at
// most every kCopyLookEveryMs, into the modules of the processes that may have loaded one since.
struct CopyHint {
    bool said;
    ULONGLONG lastLook;
    bool looked;
    CopyLooks looks;
};

void HintPlayersCopy(CopyHint* hint, HMODULE ours)
{
    const ULONGLONG now = GetTickCount64();
    if (hint->said || (hint->looked && now - hint->lastLook < kCopyLookEveryMs))
        return;
    hint->looked = true;
    hint->lastLook = now;
    const std::wstring path = ModulePath(ours);
    for (const LoadedCopy& copy : FindPlayersCopies(&hint->looks, ours)) {
        if (SameFile(copy.path, path, &hint->looks))
            continue;
        if (copy.state != "playing" && copy.state != "paused")
            continue;  // a process that holds a copy but plays nothing with it
        hint->said = true;
        PrintProblem("nothing plays in " + Utf8FromWide(path) + ", but " + Utf8FromWide(copy.processName) +
                     " (process " + std::to_string(copy.processId) + ") has loaded another copy, " +
                     Utf8FromWide(copy.path) + ", which holds what it plays; type nowplaying --dll player (or --dll \"" +
                     Utf8FromWide(copy.path) + "\")");
        return;
    }
}

// Writes what changed. On a failure for good the message is out, unless quietly (after a first failure,
// one message is enough).
Written UpdateOutputs(Outputs* outputs, const ReaderOptions& options, const ShownTexts& shown, bool quietly = false)
{
    for (KeptFile& file : outputs->files) {
        const std::string& text = KeptFileText(file.text, shown);
        const std::string bytes = EncodeText(text, options.encoding, true);
        if (options.encoding == Encoding::Ansi && !quietly && file.text != KeptText::Json)
            SayWhatAnsiLoses(outputs, text, "in " + Utf8FromWide(file.path));
        if (!file.known) {
            // What an earlier run left is kept if it is already right: no reload for an overlay.
            bool found;
            file.written = ReadFileBytes(file.path, &found);
            file.known = found;
        }
        if (!NeedsWrite(file, bytes))
            continue;
        std::string error;
        switch (WriteKeptFile(&file, bytes, options.watch, &error)) {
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
    const std::string& line = shown.line;
    if (outputs->print && (!outputs->printed || line != outputs->line)) {
        // The console takes every character; a pipe or a file takes the code page's.
        if (options.encoding == Encoding::Ansi && !options.json && !outputs->out.console && !quietly)
            SayWhatAnsiLoses(outputs, line, "on standard output");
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

// What the options ask besides the texts: --help's text or --version's. True when that was all.
bool PrintedInstead(const ReaderOptions& options)
{
    if (!options.help && !options.version)
        return false;
    StandardOutput out = OpenStandardOutput(Encoding::Utf8);
    const std::string usage = kReaderUsage;
    std::string error;
    PrintLine(&out, options.help ? usage.substr(0, usage.size() - 1) : "nowplaying " TINTLAMP_VERSION_TEXT, &error);
    return true;
}

// The library of --dll (or the one beside the program, or the player's copy) with its query export.
int OpenLibrary(const ReaderOptions& options, Library* library)
{
    library->playersCopy = options.dllPath == L"player";
    library->path = options.dllPath.empty() ? FindInstalledLibrary() : options.dllPath;
    std::string refused;
    library->module = library->playersCopy ? LoadPlayersCopy(&library->path, &refused) : LoadLibraryW(library->path.c_str());
    if (!library->module) {
        const DWORD loadError = GetLastError();  // before the look at the file below replaces it
        // Installed, the programs have no DLL beside them: the player's own copy is the one to read.
        const bool noneBeside =
            options.dllPath.empty() && GetFileAttributesW(library->path.c_str()) == INVALID_FILE_ATTRIBUTES;
        PrintProblem(library->playersCopy ? "--dll player: " + refused
                                          : LibraryLoadFailure(library->path, loadError) +
                                                (noneBeside ? " (or --dll player while it plays)" : ""));
        return kCannotStart;
    }
    library->query = FindNowPlayingQuery(library->module);
    if (!library->query) {
        PrintProblem(Utf8FromWide(library->path) + " has no GetNowPlayingInfo export: it is not iTunesTintlamp.dll");
        return kCannotStart;
    }
    library->reader = ReaderOf(library->query);
    return kDone;
}

// The first read of the library: the answers of one moment.
int ReadFirst(const Library& library, Watched* watched)
{
    LibraryMoment moment;
    watched->lookedAtMs = library.reader.nowMs();
    if (!ReadMoment(library.reader, library.reader.ask("changes"), &moment)) {
        PrintProblem("the texts changed all the time for " + std::to_string(kMomentPatienceMs) +
                     " ms while they were read: nothing consistent to show");
        return kCannotStart;
    }
    watched->answers = moment.answers;
    watched->mark = moment.mark;
    return kDone;
}

// Standard output, the files and the folder, the server, and a watch's stop signals, in that order.
int OpenOutputs(const ReaderOptions& options, bool tray, const ShownTexts& first, Outputs* outputs)
{
    *outputs = {OpenStandardOutput(options.encoding), !options.quiet, false, "", KeptFilesFor(options), 0, "",
                nullptr, nullptr, false, tray, {}};
    std::string error;
    if (!options.outputDir.empty() && !PrepareOutputDir(options.outputDir, &error)) {
        PrintProblem(error);
        return kCannotStart;
    }
    // Another reader may keep the same folder: only the last one out says stopped there.
    if (options.watch && !options.outputDir.empty())
        outputs->folderReaders = JoinFolderReaders(options.outputDir);
    if (options.serve) {
        const std::string address = Utf8FromWide(options.bindAddress);
        const ServerStart started =
            StartServer(address, options.servePort, options.outputDir, TextsToServe(first), &outputs->server, &error);
        if (started != ServerStart::Started) {
            PrintProblem(error);
            return started == ServerStart::PortInUse ? kPortInUse : kCannotStart;
        }
        if (!IsLoopbackAddress(address))
            PrintProblem("warning: serving on " + address + ", not this computer's own address: other computers can read "
                         "what is playing");
        PrintProblem("serving the overlay at http://" + (address == "0.0.0.0" ? std::string("127.0.0.1") : address) + ":" +
                     std::to_string(ServerPort(outputs->server)) + "/");
        if (tray)
            ShowTrayIcon(options.bindAddress, ServerPort(outputs->server), options.outputDir);
    }
    if (options.watch && !(outputs->stop = StartStopSignals(&error))) {
        PrintProblem(error);
        return kCannotStart;
    }
    return kDone;
}

// Waits for the library's next change: true when a stop was asked meanwhile. *mark is "changes" as it
// reads after the wait, and *woken whether the library waited. A library that wakes a reader ("wait:N")
// returns on a write, on the end of the state's owner, on a stop (the stop signals queue an APC to this
// thread, and its wait is alertable) or after TINTLAMP_CHANGE_WAIT_MS: nothing wakes the reader in
// between. One that does not answers "" at once, and the reader waits its own time: a server
// kServePollMs, a watch its --interval.
bool AwaitChange(const Library& library, const ReaderOptions& options, const Outputs& outputs, const Watched& watched,
                 std::string* mark, bool* woken)
{
    *mark = watched.mark.empty() ? "" : library.reader.ask("wait:" + watched.mark);
    *woken = !mark->empty();
    if (*woken)
        return StopRequested();
    bool stop;
    if (options.serve) {
        Sleep(std::min<DWORD>(kServePollMs, options.intervalMs));  // no system call under Wine, where a wait on the event would be one
        stop = StopRequested();
    } else {
        stop = WaitForSingleObject(outputs.stop, options.intervalMs) == WAIT_OBJECT_0;
    }
    *mark = library.reader.ask("changes");
    return stop;
}

// Reading once: one pass. Watching: a pass at each change (the server first, as the page is the
// quickest reader) and every --interval, until a stop is asked or an output fails for good. With a
// library that wakes the reader, the time-driven work (the interval's pass, the confirmed stamp every
// kConfirmEveryMs, the copy hint every kCopyLookEveryMs) comes at the first wake past its time, at most
// TINTLAMP_CHANGE_WAIT_MS late: an --interval under that gives that work a second at most apart, and an
// idle reader wakes for nothing else. The first pass writes the texts the outputs started with (the
// server has them already).
int RunPasses(const ReaderOptions& options, const Library& library, const ShownTexts& first, Watched* watched,
              Outputs* outputs)
{
    outputs->watching = options.watch;
    CopyHint hint = {};
    bool changed = true, firstPass = true;
    ShownTexts shown = first;
    for (uint64_t lastPass = 0;;) {
        const uint64_t tick = GetTickCount64();
        if (changed || tick - lastPass >= uint64_t(options.intervalMs)) {
            lastPass = tick;
            if (!firstPass) {
                if (options.watch)
                    outputs->confirmedMs = ConfirmedStamp(outputs->confirmedMs, UnixTimeMs());
                shown = RenderShownTexts(options, ResolveShownTrack(watched->answers), outputs->confirmedMs);
                if (changed && outputs->server)
                    ServePublish(outputs->server, TextsToServe(shown));  // first: the page is the quickest reader
            }
            firstPass = false;
            if (changed && outputs->tray)
                TrayTrack(shown);
            const Written written = UpdateOutputs(outputs, options, shown);
            if (written != Written::Done)  // reading once, a file that cannot be written is an output that could not be opened
                return written == Written::FileFailed && !options.watch ? kCannotStart : kWriteFailed;
            // After the outputs, so a stop is out at once: the look for the player's copy scans the processes.
            if (shown.state == "stopped" && !library.playersCopy)
                HintPlayersCopy(&hint, library.module);
            if (!options.watch)
                return kDone;
            if (outputs->print && StandardOutputClosed(outputs->out)) {
                outputs->print = false;
                PrintProblem("standard output was closed");
                return kWriteFailed;
            }
        }
        std::string mark;
        bool woken;
        if (AwaitChange(library, options, *outputs, *watched, &mark, &woken))
            return kDone;
        changed = TakeLook(library.reader, mark, woken, watched);
    }
}

// However a watch ends, its first pass included, an overlay must not go on showing a song: the outputs
// say stopped, and no longer confirmed. Then the server and the signals end. Returns the run's status.
int CloseOutputs(const ReaderOptions& options, Outputs* outputs, int status)
{
    const bool lastOfFolder = LeaveFolderReaders(&outputs->folderReaders);
    if (outputs->watching) {
        const ShownTexts stopped = RenderShownTexts(options, StoppedTrack());
        if (outputs->server)
            ServePublish(outputs->server, TextsToServe(stopped));
        outputs->confirmedMs = 0;
        if (!lastOfFolder)
            DropFolderFiles(&outputs->files, options);
        if (UpdateOutputs(outputs, options, stopped, status != kDone) != Written::Done)
            status = kWriteFailed;
    }
    StopServer(outputs->server);
    if (outputs->stop)
        StopSignalsHandled();
    return status;
}

// The command line as options, and whether --tray was among them; false, said, when they make no sense.
bool TakeOptions(ReaderOptions* options, bool* tray)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        PrintProblem("cannot read the command line: " + SystemMessage(GetLastError()));
        return false;
    }
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    *tray = TakeTrayOption(&args);
    std::wstring problem;
    if (!ParseReaderOptions(args, options, &problem)) {
        PrintProblem(Utf8FromWide(problem) + " (see nowplaying --help)");
        return false;
    }
    return true;
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ReaderOptions options;
    bool tray = false;
    if (!TakeOptions(&options, &tray))
        return kCannotStart;
    if (PrintedInstead(options))
        return kDone;
    if (const int end = tray ? StartTray(&options) : -1; end >= 0)
        return end;

    Library library = {};
    Outputs outputs = {};
    Watched watched;
    ShownTexts first;
    int status = OpenLibrary(options, &library);
    if (status == kDone)
        status = ReadFirst(library, &watched);
    if (status == kDone) {
        // The first pass's texts, made once: the server starts with them, and the first pass writes them.
        const uint64_t confirmedMs = options.watch ? ConfirmedStamp(0, UnixTimeMs()) : 0;
        first = RenderShownTexts(options, ResolveShownTrack(watched.answers), confirmedMs);
        status = OpenOutputs(options, tray, first, &outputs);
        outputs.confirmedMs = confirmedMs;
    }
    if (status == kDone)
        status = RunPasses(options, library, first, &watched, &outputs);
    status = CloseOutputs(options, &outputs, status);
    if (library.module)
        FreeLibrary(library.module);
    if (tray)
        EndTray(status);
    return status;
}
