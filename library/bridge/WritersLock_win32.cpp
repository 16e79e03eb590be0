// The writers' lock: a word in the section naming its holder, a queue of tickets, and the takeover.
#include "library/bridge/WritersLock_win32.h"

#include <windows.h>

#include "library/bridge/Section_win32.h"
#include "library/bridge/WritersLock.h"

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
// waiting (a waiter passed by, out of turn or by a takeover, takes its turn back), and the bound counts
// from when a waiter took its ticket, whoever holds the lock meanwhile: a waiter that has waited
// kWriterWaitMs takes the lock over from whoever holds it then. A ticket whose
// writer died before its turn (or that a takeover passed by) holds nobody up for long: a lock left free
// that long is taken by the next waiter, whatever its turn. Taking over a writer that still runs is safe:
// its late stores go only into the copy it claimed, which nobody names meanwhile, and it learns that it
// was overtaken and writes again (see WriteProtocol.cpp).
static_assert(kWriterWaitMs + 16 < kWriterTakeoverPromiseMs, "the bound, one late look and a sleep's slack");
constexpr int kSpinsBeforeSleeping = 64;
// A free lock whose turn nobody takes (its writer died waiting, or was passed by a takeover) is taken out
// of turn after this: the writer whose turn it is only yields while it waits, so it is there long before
// (and should a slow look at the holder keep it away, it takes its turn back). Short, because a ticket
// whose writer died waiting holds up the writer after it this long.
constexpr double kFreeLockMs = 2;

static uint64_t MillisecondsOf(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000;
}

uint64_t NowMilliseconds()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);  // read from memory the system keeps current: no system call
    return MillisecondsOf(now);
}

// Whether the writer named by the lock word (or a claim) can still be running; when the system will not
// say, it can.
bool WriterRuns(uint64_t name)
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
               LockHolderMayRun(name, MillisecondsOf(created), NowMilliseconds());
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

double WaitClockMs()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * double(now.QuadPart) / double(frequency.QuadPart);
}

// Returns the ticket that got the lock.
uint32_t LockWriters(uint64_t me)
{
    std::atomic<uint64_t>& lock = g_SharedSection.WritersLock;
    const uint32_t ticket = g_SharedSection.NextTicket.fetch_add(1);
    const double start = WaitClockMs();
    double freeSince = -1;
    for (int spins = 0;; ++spins) {
        uint64_t holder = lock.load(std::memory_order_relaxed);
        const double now = WaitClockMs();
        // Our turn, or one gone by (a takeover passed us), or a turn nobody takes.
        uint32_t serving = g_SharedSection.ServingTicket.load();
        int32_t ahead = int32_t(ticket - serving);
        // A turn gone by is taken back while we wait: else the writer that passed us would find the next
        // turn its own each time it let go and locked again, and we would wait out the bound behind it.
        // The oldest waiter's claim stands; a ticket whose writer died claims nothing.
        if (ahead < 0 && g_SharedSection.ServingTicket.compare_exchange_strong(serving, ticket))
            ahead = 0;
        if (holder == 0) {
            if (freeSince < 0)
                freeSince = now;
            if ((ahead <= 0 || now - freeSince >= kFreeLockMs) &&
                lock.compare_exchange_strong(holder, me, std::memory_order_acquire, std::memory_order_relaxed)) {
                g_SharedSection.ServingTicket.store(ticket);
                return ticket;
            }
        } else {
            freeSince = -1;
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
            // The next in turn only yields, so that it takes the lock as soon as it is free; the others
            // sleep.
            Sleep(holder == 0 || ahead <= 1 ? 0 : 1);
        }
    }
}

// The next ticket's turn, then the lock free. Returns false when a waiter took the lock over from us: it
// is left to finish, and the turn is its.
bool UnlockWriters(uint64_t me, uint32_t ticket)
{
    if (g_SharedSection.WritersLock.load(std::memory_order_relaxed) != me)
        return false;
    uint32_t mine = ticket;
    g_SharedSection.ServingTicket.compare_exchange_strong(mine, ticket + 1);
    return g_SharedSection.WritersLock.compare_exchange_strong(me, 0, std::memory_order_release,
                                                               std::memory_order_relaxed);
}
