// The section's placement in the shared image section, the writers' lock, the state's owner and the query
// export.
#include <windows.h>

#include <cstring>

#include "host/iTunesTintlamp.h"
#include "library/bridge/ChangeWait_win32.h"
#include "library/bridge/TrackWriters.h"

static_assert(kSlotSize == TINTLAMP_TEXT_BUFFER, "an answer fits the buffer the header promises");
static_assert(kWriterTakeoverPromiseMs == TINTLAMP_WRITER_WAIT_MS && kStoppedWithinMs == TINTLAMP_STOPPED_WITHIN_MS &&
                  kChangeWaitMs == TINTLAMP_CHANGE_WAIT_MS,
              "the header promises what the library keeps");

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty and the state stopped. Constant-initialised: no code may run at load,
// or a newly loading process would wipe the texts of the others.
constinit SharedSection g_SharedSection __attribute__((section(".shared"), shared)) = {};

// Writers in every thread of every process that maps this section exclude each other with a lock word
// in the section itself, which names its owner by thread id and the moment it took the lock. The owner
// is gone when no thread has that id any more, when that thread has exited, or when the thread that has
// it was created after that moment: ids are handed out again, creation times are not. A waiter that
// finds it gone takes the lock over at once.
//
// Why not a named mutex, which the system marks abandoned for us: a mutex takes system calls around every
// write, while a writer here makes none at all (the clock is read from memory the system keeps), so a
// thread terminated anywhere inside a write leaves nothing of the system's half done; the word costs no
// handle, so a process that loads and unloads the library keeps nothing; and it belongs to this section
// alone: every spelling of the file's path maps it, another copy of the file does not.
//
// A waiter sleeps between its looks, so a holder that was only preempted gets its processor back, and
// after kWriterWaitMs it takes the lock over whoever holds it: the player's thread never waits much
// longer, and a holder the clocks cannot tell from a dead one (its thread created in the same clock tick
// as the lock was taken, or a clock set back between the two) holds it up no longer than that. Taking over
// a writer that still runs is safe: its late stores never check out for a reader, and it learns that it
// was overtaken and writes again (see SharedNowPlaying.cpp).
static_assert(kWriterWaitMs + 16 < kWriterTakeoverPromiseMs, "the bound, one late look and a sleep's slack");
constexpr int kSpinsBeforeSleeping = 64;
// A writer that keeps being overtaken writes again, up to this many times: only writers stalled past the
// bound again and again, or a process that writes the section at random, overtake anyone.
constexpr int kWriteAttempts = 1000;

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

static bool TakeOver(uint64_t holder, uint64_t me, bool holderGone)
{
    if (!g_SharedSection.WritersLock.compare_exchange_strong(holder, me, std::memory_order_acquire,
                                                             std::memory_order_relaxed))
        return false;
    // A holder that has gone stores nothing more: it is done at once.
    if (holderGone)
        g_SharedSection.OvertakenEnded.fetch_add(1, std::memory_order_relaxed);
    (holderGone ? g_SharedSection.TakenFromGone : g_SharedSection.TakenPastBound).fetch_add(1, std::memory_order_release);
    return true;
}

// The bound runs for each holder from when this waiter first saw it: writers that only follow each other
// quickly are waited for, however many there are; one that holds on is taken over.
static void LockWriters(uint64_t me)
{
    std::atomic<uint64_t>& lock = g_SharedSection.WritersLock;
    ULONGLONG start = GetTickCount64();
    uint64_t waitingFor = 0;
    for (int spins = 0;; ++spins) {
        uint64_t holder = 0;
        if (lock.compare_exchange_weak(holder, me, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (holder != waitingFor) {
            waitingFor = holder;
            start = GetTickCount64();
        }
        if (spins < kSpinsBeforeSleeping || holder == 0) {
            YieldProcessor();
            continue;
        }
        if (!WriterRuns(holder)) {
            if (TakeOver(holder, me, true))
                return;
        } else if (GetTickCount64() - start >= kWriterWaitMs) {
            if (TakeOver(holder, me, false))
                return;
        } else {
            Sleep(1);
        }
    }
}

// Returns false when a waiter took the lock over from us: it is left to finish.
static bool UnlockWriters(uint64_t me)
{
    return g_SharedSection.WritersLock.compare_exchange_strong(me, 0, std::memory_order_release,
                                                               std::memory_order_relaxed);
}

// The process's creation time, 0 when the system will not say.
static uint64_t CreationTime(HANDLE process)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

static StateOwner ThisProcess()
{
    return {GetCurrentProcessId(), CreationTime(GetCurrentProcess())};
}

// Whether the state's owner runs is told by an object that only the owner keeps open, named with its id
// and creation time: the system destroys it when the owner's process ends, however it ends, and no later
// process that is given the same id has the same name. Any reader can look the name up, with no right to
// the owner's process at all.
static void OwnerObjectName(const StateOwner& owner, wchar_t* name, size_t size)
{
    _snwprintf(name, size, L"Local\\iTunesTintlamp-state-owner-%lu-%016llx",
               static_cast<unsigned long>(owner.processId), static_cast<unsigned long long>(owner.created));
    name[size - 1] = 0;
}

// Made once per load of the library and never closed: the system closes it as the process ends.
static bool s_OwnerObjectMade;

static void MakeOwnerObject(const StateOwner& owner)
{
    if (s_OwnerObjectMade)
        return;
    wchar_t name[96];
    OwnerObjectName(owner, name, 96);
    HANDLE object = CreateEventW(nullptr, TRUE, FALSE, name);
    // Already there: an earlier load of the library in this process made it and keeps it open.
    if (object && GetLastError() == ERROR_ALREADY_EXISTS)
        CloseHandle(object);
    s_OwnerObjectMade = object != nullptr;
}

static bool OwnerRunsNow(const StateOwner& owner)
{
    wchar_t name[96];
    OwnerObjectName(owner, name, 96);
    HANDLE object = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (object) {
        CloseHandle(object);
        return true;
    }
    // Only a name that is not there says the owner has gone; one we may not open, or that names an object
    // of another kind, is there.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// This process's memory of the owner's verdict, shared by its threads, never by other processes.
constinit static OwnerVerdict s_OwnerVerdict = {};

static bool OwnerRuns(const StateOwner& owner)
{
    return OwnerRunsRemembered(&s_OwnerVerdict, owner, GetTickCount64(), OwnerRunsNow);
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
    if (write.setState) {
        write.owner = ThisProcess();
        MakeOwnerObject(write.owner);
    }
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const uint64_t me = WritersLockName(GetCurrentThreadId(), NowMilliseconds());
        LockWriters(me);
        bool whole = WriteNowPlaying(&g_SharedSection, write);
        if (!UnlockWriters(me))  // taken over: we store nothing more in this write
            g_SharedSection.OvertakenEnded.fetch_add(1, std::memory_order_release);
        if (whole)
            break;
    }
    WakeListeners(&g_SharedSection);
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
// Never waits for the player; "wait:N" waits for a write, kChangeWaitMs at most.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    static constexpr Liveness kLiveness = {OwnerRuns, WaitForChange};
    AnswerQuery(&g_SharedSection, data, kLiveness);
    return TINTLAMP_QUERY_RESULT;
}
