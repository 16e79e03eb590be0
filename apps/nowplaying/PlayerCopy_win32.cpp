// Finding the library a running player has loaded: the process and module snapshots the system keeps,
// never a path that some other process wrote down.
#include "apps/nowplaying/PlayerCopy_win32.h"

#include <tlhelp32.h>

#include "apps/common/LibraryFile_win32.h"
#include "apps/nowplaying/PlayerCopy.h"

HANDLE SnapshotModules(DWORD processId)
{
    return CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
}

std::vector<LoadedCopy> FindLoadedCopies(ModuleSnapshotProc snapshotModules)
{
    std::vector<LoadedCopy> copies;
    DWORD ourSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ourSession);
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return copies;
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        DWORD session = 0;
        const bool sessionKnown = ProcessIdToSessionId(process.th32ProcessID, &session);
        if (!IsOtherProcessOfOurSession({process.th32ProcessID, sessionKnown, session}, GetCurrentProcessId(),
                                        ourSession))
            continue;
        // A 32-bit process's modules; a process we may not look into is passed over.
        // A process still loading its modules refuses the snapshot for a moment (ERROR_BAD_LENGTH): a
        // player that has only just started is asked again, after a pause that lets it get on.
        HANDLE modules = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 5 && modules == INVALID_HANDLE_VALUE; ++attempt) {
            if (attempt > 0)
                Sleep(10);
            modules = snapshotModules(process.th32ProcessID);
            if (modules == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH)
                break;
        }
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        MODULEENTRY32W module = {};
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            if (lstrcmpiW(module.szModule, kLibraryFileName) == 0) {
                copies.push_back({process.th32ProcessID, process.szExeFile, module.szExePath});
                break;
            }
        }
        CloseHandle(modules);
    }
    CloseHandle(processes);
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
