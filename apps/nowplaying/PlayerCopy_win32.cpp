// Finding the library a running player has loaded: the process and module snapshots the system keeps,
// never a path that some other process wrote down.
#include "apps/nowplaying/PlayerCopy_win32.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <utility>

#include "apps/common/LibraryFile_win32.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/WinText.h"
#include "apps/nowplaying/PlayerCopy.h"

HANDLE SnapshotModules(DWORD processId)
{
    return CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
}

using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);

std::vector<LoadedCopy> FindLoadedCopies(ModuleSnapshotProc snapshotModules, CopyLooks* looks)
{
    std::vector<LoadedCopy> copies;
    DWORD ourSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ourSession);
    // The system's process list with each one's session, in one call: the toolhelp walk over it costs
    // several times as much (under Wine a trip to the wineserver per entry and per session asked).
    std::vector<unsigned char> list(1 << 16);
    constexpr NTSTATUS kInfoLengthMismatch = NTSTATUS(0xC0000004);  // the list outgrew the buffer
    // Found at run time, as the pipe check finds its own: the package's programs import no ntdll.
    static const auto query = FindExport<QuerySystemInformation>(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (!query)
        return copies;
    NTSTATUS status;
    ULONG needed = 0;
    while ((status = query(SystemProcessInformation, list.data(), ULONG(list.size()), &needed)) == kInfoLengthMismatch &&
           list.size() < (64u << 20))
        list.resize(std::max<size_t>(list.size() * 2, needed + 4096));
    if (status < 0)
        return copies;
    std::vector<ProcessLooks> listed;
    for (size_t at = 0;;) {
        const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
        const uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(process->UniqueProcessId));
        const UNICODE_STRING& name = process->ImageName;  // the program's file name; none for the idle process
        if (IsOtherProcessOfOurSession({id, true, process->SessionId}, GetCurrentProcessId(), ourSession))
            listed.push_back({id, name.Buffer ? std::wstring(name.Buffer, name.Length / sizeof(wchar_t)) : std::wstring(), 0, {}});
        if (process->NextEntryOffset == 0)
            break;
        at += process->NextEntryOffset;
    }
    CopyLooks all = {};
    if (!looks)
        looks = &all;  // a first look: every process is looked into
    CarryProcessLooks(looks, std::move(listed));
    for (ProcessLooks& seen : looks->processes) {
        if (!ScanModulesNow(seen)) {
            if (!seen.copyPath.empty())
                copies.push_back({seen.processId, seen.name, seen.copyPath, {}, false, ERROR_SUCCESS});
            continue;
        }
        ++seen.scans;
        // A 32-bit process's modules; a process we may not look into is passed over.
        // A process still loading its modules refuses the snapshot for a moment (ERROR_BAD_LENGTH): a
        // player that has only just started is asked again, after a pause that lets it get on.
        HANDLE modules = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 5 && modules == INVALID_HANDLE_VALUE; ++attempt) {
            if (attempt > 0)
                Sleep(10);
            modules = snapshotModules(seen.processId);
            if (modules == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH)
                break;
        }
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        MODULEENTRY32W module = {};
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            if (lstrcmpiW(module.szModule, kLibraryFileName) == 0) {
                seen.copyPath = module.szExePath;
                copies.push_back({seen.processId, seen.name, seen.copyPath, {}, false, ERROR_SUCCESS});
                break;
            }
        }
        CloseHandle(modules);
    }
    return copies;
}

static bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info)
{
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok;
}

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!FileIdentity(a, &x) || !FileIdentity(b, &y))
        return lstrcmpiW(a.c_str(), b.c_str()) == 0;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

bool SameFile(const std::wstring& a, const std::wstring& b, CopyLooks* looks)
{
    if (const FileVerdict* known = KnownSameFile(*looks, a, b))
        return known->same;
    const bool same = SameFile(a, b);
    RememberSameFile(looks, a, b, same);
    return same;
}

namespace {

constexpr wchar_t kReaderProgram[] = L"nowplaying.exe";

// What a copy says of who set its texts (the process id; 0 when none runs, or the library is too old to
// say) and of its state, asked in one load; whether it answered at all, and why it could not be loaded.
struct CopyAnswers {
    DWORD announcing;
    std::string state;
    bool answers;
    DWORD loadError;
};
CopyAnswers AskCopy(HMODULE module)
{
    CopyAnswers answers = {0, "", false, ERROR_SUCCESS};
    if (auto query = FindNowPlayingQuery(module)) {
        const std::string answer = QueryNowPlaying(query, "player");
        if (!answer.empty() && answer.size() < 11 && answer.find_first_not_of("0123456789") == std::string::npos)
            answers.announcing = DWORD(std::stoul(answer));
        answers.state = QueryNowPlaying(query, "state");
        answers.answers = true;
    }
    return answers;
}

// Why a copy cannot be read here, in words.
std::string Refusal(const LoadedCopy& copy)
{
    return Utf8FromWide(copy.processName) + " has loaded " + Utf8FromWide(copy.path) +
           (copy.loadError == ERROR_SUCCESS ? ", which has no GetNowPlayingInfo export"
                                            : ", but it cannot be loaded here: " + SystemMessage(copy.loadError));
}

}  // namespace

std::vector<LoadedCopy> FindPlayersCopies(CopyLooks* looks, HMODULE ours)
{
    CopyLooks once = {};
    std::vector<LoadedCopy> players;
    for (const LoadedCopy& copy : FindLoadedCopies(SnapshotModules, looks))
        if (lstrcmpiW(copy.processName.c_str(), kReaderProgram) != 0)
            players.push_back(copy);
    if (!looks)
        looks = &once;
    const std::wstring oursPath = ours ? ModulePath(ours) : std::wstring();
    // Each file asked once: several players may share one. Our own file is asked through our own load.
    std::vector<DWORD> announced;
    std::vector<std::pair<std::wstring, CopyAnswers>> asked;  // each file's path and answers
    for (LoadedCopy& copy : players) {
        const std::pair<std::wstring, CopyAnswers>* seen = nullptr;
        for (const auto& file : asked)
            if (!seen && SameFile(file.first, copy.path, looks))
                seen = &file;
        CopyAnswers answers = {0, "", false, ERROR_SUCCESS};
        if (seen) {
            answers = seen->second;
        } else if (ours && SameFile(copy.path, oursPath, looks)) {
            answers = AskCopy(ours);
        } else if (HMODULE module = LoadLibraryW(copy.path.c_str())) {
            answers = AskCopy(module);
            FreeLibrary(module);
        } else {
            answers.loadError = GetLastError();
        }
        copy.state = answers.state;
        copy.answers = answers.answers;
        copy.loadError = answers.loadError;
        if (seen)
            continue;
        if (answers.announcing)
            announced.push_back(answers.announcing);
        asked.push_back({copy.path, answers});
    }
    std::stable_partition(players.begin(), players.end(), [&](const LoadedCopy& copy) {
        return std::find(announced.begin(), announced.end(), copy.processId) != announced.end();
    });
    return players;
}

HMODULE LoadPlayersCopy(std::wstring* path, std::string* problem)
{
    const std::vector<LoadedCopy> copies = FindPlayersCopies();
    if (copies.empty()) {
        *problem = "no player of this session has iTunesTintlamp.dll loaded; start the player with the Lumawinky "
                   "visualizer chosen (or tintplay), or give --dll the DLL's path";
        return nullptr;
    }
    const auto plays = std::find_if(copies.begin(), copies.end(),
                                    [](const LoadedCopy& copy) { return copy.answers && copy.state != "stopped"; });
    const auto chosen = plays != copies.end()
                            ? plays
                            : std::find_if(copies.begin(), copies.end(), [](const LoadedCopy& copy) { return copy.answers; });
    if (chosen == copies.end()) {
        *problem = Refusal(copies.front());  // the first copy that could not be read here
        return nullptr;
    }
    HMODULE module = LoadLibraryW(chosen->path.c_str());
    if (!module || !FindNowPlayingQuery(module)) {
        // Its player ended and the file was replaced since the look: said as any copy that cannot be read.
        LoadedCopy now = *chosen;
        now.loadError = module ? ERROR_SUCCESS : GetLastError();
        *problem = Refusal(now);
        if (module)
            FreeLibrary(module);
        return nullptr;
    }
    *path = chosen->path;
    return module;
}
