// The slots' placement in the shared image section, the writers' lock, the state's owner and the query
// export.
#include <windows.h>

#include <cstring>

#include "host/iTunesTintlamp.h"
#include "library/bridge/TrackWriters.h"

static_assert(kSlotSize == TINTLAMP_TEXT_BUFFER, "an answer fits the buffer the header promises");

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty and the state stopped. Constant-initialised: no code may run at load,
// or a newly loading process would wipe the texts of the others.
constinit SharedSection g_SharedSection __attribute__((section(".shared"), shared)) = {};

// Writers in every thread of every process that maps this section exclude each other with a lock word
// in the section itself, which names its owner by thread id and the moment it took the lock. The owner
// is gone when no thread has that id any more, or when the thread that has it was created after that
// moment: ids are handed out again, creation times are not. A waiter that finds it gone takes the lock
// over, and the counter's takeover rule repairs what the dead writer left.
//
// Why not a named mutex, which the system marks abandoned for us: a mutex takes system calls around every
// write, while a writer here makes none at all (the clock is read from memory the system keeps), so a
// thread terminated anywhere inside a write leaves nothing of the system's half done; the word costs no
// handle, so a process that loads and unloads the library keeps nothing; and it belongs to this section
// alone: every spelling of the file's path maps it, another copy of the file does not.
//
// A waiter gives up after kWriterWaitMs and takes the lock over whoever holds it: the player's thread never
// waits longer, and a holder the clocks cannot tell from a dead one (its thread created in the same clock
// tick as the lock was taken, or a clock set back between the two) holds it up no longer than that. A
// writer that was taken over while it still ran writes again, so what is left is one whole track.
constexpr DWORD kWriterWaitMs = 80;
constexpr int kSpinsBeforeLooking = 64;
constexpr int kWriteAttempts = 4;

static uint64_t Milliseconds(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000;
}

static uint64_t NowMilliseconds()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);  // read from memory the system keeps current: no system call
    return Milliseconds(now);
}

// Whether the writer named by the lock word can still be running; when the system will not say, it can.
static bool WriterRuns(uint64_t name)
{
    const DWORD threadId = DWORD(name >> 32);
    if (threadId == GetCurrentThreadId())
        return false;  // we are waiting, so that writer was an earlier thread with our id
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread)
        return GetLastError() == ERROR_ACCESS_DENIED;  // no such thread is not an access problem
    bool runs = true;
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user))
        runs = (exited.dwLowDateTime | exited.dwHighDateTime) == 0 &&
               LockHolderMayRun(name, Milliseconds(created), NowMilliseconds());
    CloseHandle(thread);
    return runs;
}

static void LockWriters(uint64_t me)
{
    std::atomic<uint64_t>& lock = g_SharedSection.WritersLock;
    const ULONGLONG start = GetTickCount64();
    for (int spins = 0;; ++spins) {
        uint64_t owner = 0;
        if (lock.compare_exchange_weak(owner, me, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (spins < kSpinsBeforeLooking || owner == 0) {
            YieldProcessor();
            continue;
        }
        if ((!WriterRuns(owner) || GetTickCount64() - start >= kWriterWaitMs) &&
            lock.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        SwitchToThread();
    }
}

static void UnlockWriters(uint64_t me)
{
    // Only our own: a waiter that took it over from us is left to finish.
    g_SharedSection.WritersLock.compare_exchange_strong(me, 0, std::memory_order_release, std::memory_order_relaxed);
}

// The process's creation time, 0 when the system will not say; *exited tells whether it has ended.
static uint64_t CreationTime(HANDLE process, bool* exited = nullptr)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    if (exited)
        *exited = (ended.dwLowDateTime | ended.dwHighDateTime) != 0;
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
    // The least right there is, so that few processes refuse it; one that does still runs (one that is
    // gone cannot be opened at all).
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.processId);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    bool exited = false;
    bool runs = CreationTime(process, &exited) == owner.created && !exited;
    CloseHandle(process);
    return runs;
}

static void WriteLocked(NowPlayingWrite write)
{
    // Nothing inside the lock reads the player's memory: the three texts are copied first (and nothing
    // else of the record), so a bad pointer faults before the lock is taken.
    TrackRecord copy;
    if (write.texts == TextChange::FromTrack) {
        memset(&copy, 0, sizeof copy);
        memcpy(copy.title, write.track->title, sizeof copy.title);
        memcpy(copy.artist, write.track->artist, sizeof copy.artist);
        memcpy(copy.album, write.track->album, sizeof copy.album);
        write.track = &copy;
    }
    if (write.setState)
        write.owner = ThisProcess();
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const uint64_t me = WritersLockName(GetCurrentThreadId(), NowMilliseconds());
        LockWriters(me);
        bool whole = WriteNowPlaying(&g_SharedSection, write);
        UnlockWriters(me);
        if (whole)
            break;
    }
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
    // A stop leaves another running player's track showing: the section holds one track, the last one
    // announced, and that player still plays it.
    WriteLocked({changeTexts ? (track ? TextChange::FromTrack : TextChange::Empty) : TextChange::Keep, track, true,
                 state, {}, state == kStateStopped ? OwnerRunsNow : nullptr});
}

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
// Never waits for the player.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    static constexpr Liveness kLiveness = {OwnerRunsNow, WriterRuns};
    AnswerQuery(&g_SharedSection, data, kLiveness);
    return TINTLAMP_QUERY_RESULT;
}
