// Whether the process that set the state still runs: asked of its process object.
#include "library/bridge/Owner_win32.h"

#include <windows.h>

#include "library/bridge/OwnerVerdict.h"

// The process's creation time, 0 when the system will not say.
static uint64_t CreationTime(HANDLE process)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

StateOwner ThisProcess()
{
    return {GetCurrentProcessId(), CreationTime(GetCurrentProcess())};
}

// Whether the state's owner runs is asked of the owner's process object itself: it has not ended, and it
// was created when the owner was (so not a later process given the same id). Nothing another process
// opens, keeps or makes changes that answer. A process this one may not open for that is taken for
// gone: a player of the reader's own session and user can always be opened so, and one it may not open
// is at least not the player it shares this library's section with as an equal.
bool OwnerRunsNow(const StateOwner& owner)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.processId);
    if (!process)
        return false;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT && CreationTime(process) == owner.created;
    CloseHandle(process);
    return runs;
}

// This process's memory of the owner's verdict, shared by its threads, never by other processes.
constinit static OwnerVerdict s_OwnerVerdict = {};

bool OwnerRuns(const StateOwner& owner)
{
    return OwnerRunsRemembered(&s_OwnerVerdict, owner, GetTickCount64(), OwnerRunsNow);
}

// A wait that ends at the owner's end tells it, and an owner known to have ended is never waited on
// again: without the look at whether it has ended that OwnerRunsNow makes, a caller looping on the wait
// still cannot spin (an ended owner wakes one wait at most).
HANDLE OpenOwnerToWaitOn(const StateOwner& owner, bool* endedUnseen)
{
    const int known = RememberedVerdict(&s_OwnerVerdict, owner);
    *endedUnseen = false;
    if (known == 0)
        return nullptr;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.processId);
    if (process && CreationTime(process) == owner.created)
        return process;
    if (process)
        CloseHandle(process);
    *endedUnseen = known == 1;
    OwnerSeen(owner, false);
    return nullptr;
}

void OwnerSeen(const StateOwner& owner, bool runs)
{
    RememberVerdict(&s_OwnerVerdict, owner, GetTickCount64(), runs);
}
