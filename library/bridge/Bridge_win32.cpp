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
// Waiters queue by ticket, so a writer that lets go and writes again at once goes behind those already
// waiting, and the bound counts from when a waiter took its ticket, whoever holds the lock meanwhile: a
// waiter that has waited kWriterWaitMs takes the lock over from whoever holds it then. A ticket whose
// writer died before its turn (or that a takeover passed by) holds nobody up for long: a lock left free
// that long is taken by the next waiter, whatever its turn. Taking over a writer that still runs is safe:
// its late stores go only into the copy it claimed, which nobody names meanwhile, and it learns that it
// was overtaken and writes again (see SharedNowPlaying.cpp).
static_assert(kWriterWaitMs + 16 < kWriterTakeoverPromiseMs, "the bound, one late look and a sleep's slack");
constexpr int kSpinsBeforeSleeping = 64;
constexpr uint32_t kFreeLockMs = 20;  // a free lock whose turn nobody takes, taken out of turn after this (past a Sleep(1))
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

// Whether the writer named by the lock word (or a claim) can still be running; when the system will not
// say, it can.
static bool WriterRuns(uint64_t name)
{
    const DWORD threadId = DWORD(name >> 32);
    if (threadId == GetCurrentThreadId())
        return false;  // we are writing, so that writer was an earlier thread with our id, or an earlier try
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

static bool TakeOver(uint64_t holder, uint64_t me, uint32_t ticket, bool holderGone)
{
    if (!g_SharedSection.WritersLock.compare_exchange_strong(holder, me, std::memory_order_acquire,
                                                             std::memory_order_relaxed))
        return false;
    g_SharedSection.ServingTicket.store(ticket);
    (holderGone ? g_SharedSection.TakenFromGone : g_SharedSection.TakenPastBound).fetch_add(1, std::memory_order_release);
    return true;
}

// Returns the ticket that got the lock.
static uint32_t LockWriters(uint64_t me)
{
    std::atomic<uint64_t>& lock = g_SharedSection.WritersLock;
    const uint32_t ticket = g_SharedSection.NextTicket.fetch_add(1);
    const ULONGLONG start = GetTickCount64();
    ULONGLONG freeSince = 0;
    for (int spins = 0;; ++spins) {
        uint64_t holder = lock.load(std::memory_order_relaxed);
        const ULONGLONG now = GetTickCount64();
        if (holder == 0) {
            // Our turn, or one gone by (a takeover passed us), or a turn nobody takes.
            const int32_t ahead = int32_t(ticket - g_SharedSection.ServingTicket.load());
            if (!freeSince)
                freeSince = now;
            if ((ahead <= 0 || now - freeSince >= kFreeLockMs) &&
                lock.compare_exchange_strong(holder, me, std::memory_order_acquire, std::memory_order_relaxed)) {
                g_SharedSection.ServingTicket.store(ticket);
                return ticket;
            }
        } else {
            freeSince = 0;
        }
        if (spins < kSpinsBeforeSleeping) {
            YieldProcessor();
            continue;
        }
        if (holder != 0 && !WriterRuns(holder)) {
            if (TakeOver(holder, me, ticket, true))
                return ticket;
        } else if (now - start >= kWriterWaitMs) {
            if (holder == 0 ? lock.compare_exchange_strong(holder, me, std::memory_order_acquire) &&
                                  (g_SharedSection.ServingTicket.store(ticket), true)
                            : TakeOver(holder, me, ticket, false))
                return ticket;
        } else {
            Sleep(holder == 0 ? 0 : 1);
        }
    }
}

// The next ticket's turn, then the lock free. Returns false when a waiter took the lock over from us: it
// is left to finish, and the turn is its.
static bool UnlockWriters(uint64_t me, uint32_t ticket)
{
    if (g_SharedSection.WritersLock.load(std::memory_order_relaxed) != me)
        return false;
    uint32_t mine = ticket;
    g_SharedSection.ServingTicket.compare_exchange_strong(mine, ticket + 1);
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

// Whether the state's owner runs is asked of the owner's process object itself: it has not ended, and it
// was created when the owner was (so not a later process given the same id). Nothing another process
// opens, keeps or makes changes that answer. A process this one may not open for that is taken for
// gone: a player of the reader's own session and user can always be opened so, and one it may not open
// is at least not the player it shares this library's section with as an equal.
static bool OwnerRunsNow(const StateOwner& owner)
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
    if (write.setState)
        write.owner = ThisProcess();
    write.writerRuns = WriterRuns;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const uint64_t me = WritersLockName(GetCurrentThreadId(), NowMilliseconds());
        const uint32_t ticket = LockWriters(me);
        write.writer = me;
        const bool whole = WriteNowPlaying(&g_SharedSection, write);
        UnlockWriters(me, ticket);  // taken over: we store nothing more in this write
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
    // A stop, a pause or a resume leaves another running player's track and state showing: the section
    // holds one track, the last one announced, and that player still plays it.
    WriteLocked({changeTexts ? (track ? TextChange::FromTrack : TextChange::Empty) : TextChange::Keep, track, true,
                 state, {}, state == kStateStopped || !changeTexts ? OwnerRunsNow : nullptr});
}

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
// Never waits for the player; "wait:N" waits for a write, kChangeWaitMs at most.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    static constexpr Liveness kLiveness = {OwnerRuns, WaitForChange};
    AnswerQuery(&g_SharedSection, data, kLiveness);
    return TINTLAMP_QUERY_RESULT;
}
