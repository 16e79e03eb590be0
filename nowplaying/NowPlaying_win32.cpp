// The slots' placement in the shared image section, the writers' lock, the state's owner and the query
// export.
#include <windows.h>

#include <cstring>

#include "host/iTunesTintlamp.h"
#include "nowplaying/TrackWriters.h"

static_assert(kSlotSize == TINTLAMP_TEXT_BUFFER, "an answer fits the buffer the header promises");

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty and the state stopped. Constant-initialised: no code may run at load,
// or a newly loading process would wipe the texts of the others.
constinit SharedSection g_SharedSection __attribute__((section(".shared"), shared)) = {};

// Writers in every thread of every process that maps this section exclude each other with a lock word
// in the section itself, which names its owner by thread id and the low half of that thread's creation
// time. A waiter that finds the owner gone, or its id now worn by a later thread (ids are reused, the
// creation time is not), takes the lock over, and the counter's takeover rule repairs what the dead
// writer left. A named mutex would tell of a dead owner too, but only through system calls made while
// holding it; this lock holds nothing but the word during a write (a thread terminated anywhere inside
// leaves no system lock behind) and costs no handle, so a process that loads and unloads the library
// keeps nothing, and the one word belongs to this section alone: every spelling of the file's path maps
// it, another copy of the file does not.
constexpr DWORD kWriterWaitMs = 500;  // a live writer holds the lock for microseconds
constexpr int kSpinsBeforeLooking = 64;

static uint64_t ThreadCreationTime(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

static uint64_t WriterName(DWORD threadId, uint64_t created)
{
    return uint64_t(threadId) << 32 | uint32_t(created);
}

// Whether the writer named by the lock word still runs; when the system will not say, it does.
static bool WriterRuns(uint64_t name)
{
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(name >> 32));
    if (!thread)
        return GetLastError() == ERROR_ACCESS_DENIED;  // no such thread is not an access problem
    bool runs = true;
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
        runs = false;
    } else if (uint64_t created = ThreadCreationTime(thread)) {
        runs = WriterName(DWORD(name >> 32), created) == name;
    }
    CloseHandle(thread);
    return runs;
}

// Returns whether the lock was had; after kWriterWaitMs of a live holder, the player's thread goes on
// without it rather than wait longer, and the counter still keeps readers from taking a write in
// progress as a whole one.
static bool LockWriters(uint64_t me)
{
    std::atomic<uint64_t>& lock = g_SharedSection.WritersLock;
    const ULONGLONG start = GetTickCount64();
    for (int spins = 0;; ++spins) {
        uint64_t owner = 0;
        if (lock.compare_exchange_weak(owner, me, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        if (spins < kSpinsBeforeLooking || owner == 0) {
            YieldProcessor();
            continue;
        }
        if (!WriterRuns(owner) &&
            lock.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed))
            return true;  // from a writer that died holding it
        if (GetTickCount64() - start >= kWriterWaitMs)
            return false;
        SwitchToThread();
    }
}

static void UnlockWriters(uint64_t me)
{
    // Only our own: a waiter that wrongly took it over from us is left to finish.
    g_SharedSection.WritersLock.compare_exchange_strong(me, 0, std::memory_order_release, std::memory_order_relaxed);
}

static uint64_t CreationTime(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

static StateOwner ThisProcess()
{
    return {GetCurrentProcessId(), CreationTime(GetCurrentProcess())};
}

static bool OwnerRunsNow(const StateOwner& owner)
{
    if (owner.processId == GetCurrentProcessId())
        return owner.created == CreationTime(GetCurrentProcess());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, owner.processId);
    if (!process) {
        // A process we may not look into still runs; one that is gone cannot be opened at all.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT && CreationTime(process) == owner.created;
    CloseHandle(process);
    return runs;
}

static void WriteLocked(NowPlayingWrite write)
{
    // Nothing inside the lock reads the player's memory: the track is copied first, so a bad pointer
    // faults before the lock is taken.
    TrackRecord copy;
    if (write.texts == TextChange::FromTrack) {
        memcpy(&copy, write.track, sizeof copy);
        write.track = &copy;
    }
    if (write.setState)
        write.owner = ThisProcess();
    const uint64_t me = WriterName(GetCurrentThreadId(), ThreadCreationTime(GetCurrentThread()));
    bool locked = LockWriters(me);
    WriteNowPlaying(&g_SharedSection, write);
    if (locked)
        UnlockWriters(me);
}

void PublishTrack(const TrackRecord* track)
{
    WriteLocked({TextChange::FromTrack, track, false, kStateStopped, {}});
}

void ClearTrack()
{
    WriteLocked({TextChange::Empty, nullptr, false, kStateStopped, {}});
}

void UpdateNowPlaying(const TrackRecord* track, bool changeTexts, PlaybackState state)
{
    WriteLocked({changeTexts ? (track ? TextChange::FromTrack : TextChange::Empty) : TextChange::Keep, track, true,
                 state, {}});
}

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
// Never waits for the player.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    AnswerQuery(&g_SharedSection, data, OwnerRunsNow);
    return TINTLAMP_QUERY_RESULT;
}
