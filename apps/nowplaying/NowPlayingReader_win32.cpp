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
#include "apps/common/PlayerHost.h"
#include "apps/common/InstalledLibrary_win32.h"
#include "apps/nowplaying/FolderReaders_win32.h"
#include "apps/nowplaying/KeptFiles.h"
#include "apps/nowplaying/ReaderLine.h"
#include "apps/nowplaying/PlayerCopy_win32.h"
#include "apps/nowplaying/ReaderOutput_win32.h"
#include "apps/nowplaying/ReaderServer_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "apps/nowplaying/ServeRules.h"
#include "apps/nowplaying/TrayOverlay_win32.h"

namespace {

// Exit codes, as --help states them.
constexpr int kDone = 0, kWriteFailed = 1, kCannotStart = 2, kPortInUse = 3;

// How often a server looks at the library: a change must reach the page within tens of milliseconds,
// and every look costs CPU while nothing changes. The files still follow --interval.
constexpr DWORD kServePollMs = 10;

// One text: UTF-8 from a player that sends it, else the player's ANSI code page.
std::wstring AskText(GetNowPlayingInfoProc query, const char* key, bool* cut)
{
    const LibraryText text = ReadLibraryText(QueryNowPlaying(query, key));
    *cut = text.cut;
    return text.utf8 ? WideFromUtf8(text.bytes) : WideFromAnsi(text.bytes);
}

LibraryAnswers Ask(GetNowPlayingInfoProc query)
{
    LibraryAnswers answers;
    answers.title = AskText(query, "title", &answers.cut.title);
    answers.artist = AskText(query, "artist", &answers.cut.artist);
    answers.album = AskText(query, "album", &answers.cut.album);
    answers.state = WideFromAnsi(QueryNowPlaying(query, "state"));
    return answers;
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

// What a watch knows of the library: its answers, and its change counter when it has one.
struct Watched {
    LibraryAnswers answers;
    std::string mark;      // the "changes" answer when they were read; empty from a library without it
    uint64_t lookedAtMs;   // when they were read
};

// Whether the library's answers differ from those watched; if so, they become the answers of this
// moment. One query when nothing changed, with a library that counts its changes; four without.
bool AnswersChanged(GetNowPlayingInfoProc query, Watched* watched)
{
    const std::string mark = QueryNowPlaying(query, "changes");
    const uint64_t now = GetTickCount64();
    if (!LookAtAnswers(mark, watched->mark, now - watched->lookedAtMs))
        return false;
    watched->mark = mark;
    watched->lookedAtMs = now;
    if (Ask(query) == watched->answers)
        return false;
    watched->answers = ReadAnswers(query);
    return true;
}

uint64_t UnixTimeMs()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t since1601 = uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return since1601 / 10000 - 11644473600000ull;
}

// What the server answers with for the track: the texts as the folder's files hold them, in UTF-8.
ServedTexts TextsToServe(const ReaderOptions& options, const ShownTrack& track)
{
    auto text = [&](KeptText kept) { return Utf8FromWide(KeptFileText(kept, options, track)); };
    return {text(KeptText::Title), text(KeptText::Artist), text(KeptText::Album), text(KeptText::State),
            text(KeptText::Line), Utf8FromWide(RenderJson(track, false))};
}

struct Outputs {
    StandardOutput out;
    bool print;                  // standard output takes the line
    bool printed;
    std::wstring line;           // the line it last took
    std::vector<KeptFile> files; // --output's, then the --output-dir folder's
    uint64_t confirmedMs;        // the folder's JSON says a watch confirmed it then; 0: it does not
    std::wstring lost;           // characters the ANSI code page could not hold, said once each
};

// In the ANSI encoding a text file loses what the code page lacks: said once for each such character.
void SayWhatAnsiLoses(Outputs* outputs, const std::wstring& text, const std::wstring& file)
{
    std::wstring fresh;
    for (const std::wstring& c : CharactersAnsiLacks(text))
        if (outputs->lost.find(c) == std::wstring::npos && fresh.find(c) == std::wstring::npos)
            fresh += (fresh.empty() ? L"" : L" ") + c;
    if (fresh.empty())
        return;
    outputs->lost += fresh;
    PrintProblem("the ANSI code page (" + std::to_string(GetACP()) + ") cannot hold " + Utf8FromWide(fresh) +
                 ": written as ? in " + Utf8FromWide(file) + "; --encoding utf8 or utf16 keeps them");
}

enum class Written { Done, FileFailed, OutputClosed };

// The file a module was loaded from.
std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module, path, DWORD(std::size(path)));
    return path;
}

// --dll player: the copy a running player has loaded. With several copies in use, the one that plays.
HMODULE LoadPlayersCopy(std::wstring* path)
{
    const std::vector<LoadedCopy> copies = FindPlayersCopies();
    if (copies.empty()) {
        PrintProblem("--dll player: no player of this session has iTunesTintlamp.dll loaded; start the "
                     "player with the Lumawinky visualizer chosen (or tintplay), or give --dll the DLL's path");
        return nullptr;
    }
    HMODULE chosen = nullptr;
    const LoadedCopy* refused = nullptr;  // the first copy that would not load here, and why
    DWORD refusal = 0;
    for (const LoadedCopy& copy : copies) {
        HMODULE module = LoadLibraryW(copy.path.c_str());
        if (!module) {
            if (!refused) {
                refusal = GetLastError();
                refused = &copy;
            }
            continue;
        }
        auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
        if (!chosen || (query && QueryNowPlaying(query, "state") != "stopped")) {
            if (chosen)
                FreeLibrary(chosen);
            chosen = module;
            *path = copy.path;
            if (query && QueryNowPlaying(query, "state") != "stopped")
                break;
        } else {
            FreeLibrary(module);
        }
    }
    if (!chosen)
        PrintProblem("--dll player: " + Utf8FromWide(refused->processName) + " has loaded " +
                     Utf8FromWide(refused->path) + ", but it cannot be loaded here: " + SystemMessage(refusal));
    return chosen;
}

// While the copy read says stopped, a player may be playing with another one (the player loads its own,
// from its plug-ins folder): said once, with what to type, when that copy says it plays. Looked for at
// most every few seconds.
struct CopyHint {
    bool said;
    ULONGLONG lastLook;
    bool looked;
};

void HintPlayersCopy(CopyHint* hint, HMODULE ours)
{
    const ULONGLONG now = GetTickCount64();
    if (hint->said || (hint->looked && now - hint->lastLook < 5000))
        return;
    hint->looked = true;
    hint->lastLook = now;
    const std::wstring path = ModulePath(ours);
    for (const LoadedCopy& copy : FindPlayersCopies()) {
        if (SameFile(copy.path, path))
            continue;
        HMODULE other = LoadLibraryW(copy.path.c_str());
        auto query = other ? FindExport<GetNowPlayingInfoProc>(other, "GetNowPlayingInfo") : nullptr;
        const std::string state = query ? QueryNowPlaying(query, "state") : "";
        if (other)
            FreeLibrary(other);
        if (state != "playing" && state != "paused")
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
Written UpdateOutputs(Outputs* outputs, const ReaderOptions& options, const ShownTrack& now, bool quietly = false)
{
    for (KeptFile& file : outputs->files) {
        const std::wstring text = KeptFileText(file.text, options, now, outputs->confirmedMs);
        const std::string bytes = EncodeText(text, options.encoding, true);
        if (options.encoding == Encoding::Ansi && !quietly && file.text != KeptText::Json)
            SayWhatAnsiLoses(outputs, text, file.path);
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
    const bool tray = TakeTrayOption(&args);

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
    if (const int end = tray ? StartTray(&options) : -1; end >= 0)
        return end;

    const bool playersCopy = options.dllPath == L"player";
    std::wstring dll = options.dllPath.empty() ? FindInstalledLibrary() : options.dllPath;
    HMODULE module = playersCopy ? LoadPlayersCopy(&dll) : LoadLibraryW(dll.c_str());
    if (!module) {
        const DWORD loadError = GetLastError();  // before the look at the file below replaces it
        // Installed, the programs have no DLL beside them: the player's own copy is the one to read.
        const bool noneBeside = options.dllPath.empty() && GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!playersCopy)
            PrintProblem(LibraryLoadFailure(dll, loadError) + (noneBeside ? " (or --dll player while it plays)" : ""));
        return kCannotStart;
    }
    auto query = reinterpret_cast<GetNowPlayingInfoProc>(reinterpret_cast<void*>(GetProcAddress(module, "GetNowPlayingInfo")));
    if (!query) {
        PrintProblem(Utf8FromWide(dll) + " has no GetNowPlayingInfo export: it is not iTunesTintlamp.dll");
        return kCannotStart;
    }

    Outputs outputs = {OpenStandardOutput(options.encoding), !options.quiet, false, L"", KeptFilesFor(options), 0, L""};
    if (!options.outputDir.empty()) {
        std::string error;
        if (!PrepareOutputDir(options.outputDir, &error)) {
            PrintProblem(error);
            return kCannotStart;
        }
    }
    // Another reader may keep the same folder: only the last one out says stopped there.
    FolderReaders folderReaders = {};
    if (options.watch && !options.outputDir.empty())
        folderReaders = JoinFolderReaders(options.outputDir);

    Watched watched = {ReadAnswers(query), QueryNowPlaying(query, "changes"), GetTickCount64()};
    ReaderServer* server = nullptr;
    if (options.serve) {
        std::string error;
        const std::string address = Utf8FromWide(options.bindAddress);
        switch (StartServer(address, options.servePort, options.outputDir, TextsToServe(options, ResolveShownTrack(watched.answers)),
                            &server, &error)) {
        case ServerStart::Started:
            break;
        case ServerStart::PortInUse:
            PrintProblem(error);
            return kPortInUse;
        case ServerStart::Failed:
            PrintProblem(error);
            return kCannotStart;
        }
        if (!IsLoopbackAddress(address))
            PrintProblem("warning: serving on " + address + ", not this computer's own address: other computers can read "
                         "what is playing");
        PrintProblem("serving the overlay at http://" + (address == "0.0.0.0" ? std::string("127.0.0.1") : address) + ":" +
                     std::to_string(ServerPort(server)) + "/");
        if (tray)
            ShowTrayIcon(options.bindAddress, ServerPort(server), options.outputDir);
    }

    HANDLE stop = nullptr;
    if (options.watch) {
        std::string error;
        if (!(stop = StartStopSignals(&error))) {
            PrintProblem(error);
            StopServer(server);
            FreeLibrary(module);
            return kCannotStart;
        }
    }
    const DWORD pollMs = options.serve ? std::min<DWORD>(kServePollMs, options.intervalMs) : options.intervalMs;
    int status = kDone;
    CopyHint hint = {};
    bool changed = true;
    for (uint64_t lastPass = 0;;) {
        const ShownTrack now = ResolveShownTrack(watched.answers);
        if (changed && server)
            ServePublish(server, TextsToServe(options, now));  // first: the page is the quickest reader
        if (changed && tray)
            TrayTrack(now);
        const uint64_t tick = GetTickCount64();
        if (changed || !options.serve || tick - lastPass >= uint64_t(options.intervalMs)) {
            lastPass = tick;
            if (now.state == L"stopped" && !playersCopy)
                HintPlayersCopy(&hint, module);
            if (options.watch)
                outputs.confirmedMs = ConfirmedStamp(outputs.confirmedMs, UnixTimeMs());
            const Written written = UpdateOutputs(&outputs, options, now);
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
        }
        if (options.serve) {
            Sleep(pollMs);  // no system call under Wine, where a wait on the event would be one
            if (StopRequested())
                break;
        } else if (WaitForSingleObject(stop, pollMs) == WAIT_OBJECT_0) {
            break;
        }
        changed = AnswersChanged(query, &watched);
    }
    // However the watch ends, its first pass included, an overlay must not go on showing a song: the
    // outputs say stopped, and no longer confirmed.
    if (server)
        ServePublish(server, TextsToServe(options, StoppedTrack()));
    outputs.confirmedMs = 0;
    if (!LeaveFolderReaders(&folderReaders))
        DropFolderFiles(&outputs.files, options);
    if (options.watch && UpdateOutputs(&outputs, options, StoppedTrack(), status != kDone) != Written::Done)
        status = kWriteFailed;
    StopServer(server);
    StopSignalsHandled();
    FreeLibrary(module);
    if (tray)
        EndTray(status);
    return status;
}
