// Finding the library a running player has loaded: the process and module snapshots the system keeps,
// never a path that some other process wrote down.
#include "apps/nowplaying/PlayerCopy_win32.h"

#include <tlhelp32.h>

#include <algorithm>

#include "apps/common/LibraryFile_win32.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/nowplaying/PlayerCopy.h"

HANDLE SnapshotModules(DWORD processId)
{
    return CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
}

std::vector<LoadedCopy> FindLoadedCopies(ModuleSnapshotProc snapshotModules, CopyLooks* looks)
{
    std::vector<LoadedCopy> copies;
    DWORD ourSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ourSession);
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return copies;
    std::vector<ProcessLooks> listed;
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        DWORD session = 0;
        const bool sessionKnown = ProcessIdToSessionId(process.th32ProcessID, &session);
        if (IsOtherProcessOfOurSession({process.th32ProcessID, sessionKnown, session}, GetCurrentProcessId(), ourSession))
            listed.push_back({process.th32ProcessID, process.szExeFile, 0, {}});
    }
    CloseHandle(processes);
    CopyLooks all = {};
    if (!looks)
        looks = &all;  // a first look: every process is looked into
    CarryProcessLooks(looks, std::move(listed));
    for (ProcessLooks& seen : looks->processes) {
        if (!ScanModulesNow(seen)) {
            if (!seen.copyPath.empty())
                copies.push_back({seen.processId, seen.name, seen.copyPath});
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
                copies.push_back({seen.processId, seen.name, seen.copyPath});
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

namespace {

constexpr wchar_t kReaderProgram[] = L"nowplaying.exe";

// The process that last set the copy's texts, as the library records it: 0 when none runs, or the
// library is too old to say.
DWORD AnnouncingProcess(const std::wstring& path)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return 0;
    DWORD id = 0;
    if (auto query = FindNowPlayingQuery(module)) {
        const std::string answer = QueryNowPlaying(query, "player");
        if (!answer.empty() && answer.size() < 11 && answer.find_first_not_of("0123456789") == std::string::npos)
            id = DWORD(std::stoul(answer));
    }
    FreeLibrary(module);
    return id;
}

}  // namespace

std::vector<LoadedCopy> FindPlayersCopies(CopyLooks* looks)
{
    std::vector<LoadedCopy> players;
    for (const LoadedCopy& copy : FindLoadedCopies(SnapshotModules, looks))
        if (lstrcmpiW(copy.processName.c_str(), kReaderProgram) != 0)
            players.push_back(copy);
    // Each file asked once: several players may share one.
    std::vector<DWORD> announced;
    std::vector<std::wstring> asked;
    for (const LoadedCopy& copy : players) {
        bool seen = false;
        for (const std::wstring& path : asked)
            seen = seen || SameFile(path, copy.path);
        if (!seen) {
            asked.push_back(copy.path);
            if (const DWORD id = AnnouncingProcess(copy.path))
                announced.push_back(id);
        }
    }
    std::stable_partition(players.begin(), players.end(), [&](const LoadedCopy& copy) {
        return std::find(announced.begin(), announced.end(), copy.processId) != announced.end();
    });
    return players;
}
