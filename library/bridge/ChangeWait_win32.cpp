// A reader's wait for the next write, woken by the write itself.
//
// A waiting reader waits on an auto-reset named event its process made, under a fresh random id, and was
// refused if the name already existed (then it took another id), so the object it waits on is one it made;
// it puts the id and the time into an entry of the section's listener table, refreshed at each wait. The
// process keeps a few such events for its life and lends one to each waiting thread: a wait makes no
// object of its own, so a reader that waits ten times a second asks the system nothing more than the
// wait itself (a thread that finds all of them lent makes one for that wait alone). A write
// opens and sets the event of each fresh entry. Nothing here can change an answer: the reader answers the
// counter as it then stands, a wake-up set by anyone else only makes it look again, and a wake-up lost,
// stolen or never made (table full, every id refused) leaves it to its bound. A stale entry (its reader
// killed, suspended, or its process gone) is skipped by writers and taken by the next listener, so no
// reader's death costs a player anything beyond one look at a word.
//
// A player that dies writes nothing: the waiter also waits on the state owner's process, opened for that
// wait alone (a handle kept across waits would hold its id from reuse), so that the owner's end wakes it.
// Woken by both, a waiter can wait long; one with no wake-up wakes at the short bound instead, as often as
// a reader must see a dead player stopped. The wait is alertable, so a program can end it at once with an
// APC (its own stop, say).
#include "library/bridge/ChangeWait_win32.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "library/bridge/Copies.h"
#include "library/bridge/Owner_win32.h"
#include "library/bridge/WritersLock_win32.h"

namespace {

void WakeName(uint32_t id, wchar_t* name, size_t size)
{
    _snwprintf(name, size, L"Local\\iTunesTintlamp-wake-%08lx", static_cast<unsigned long>(id));
    name[size - 1] = 0;
}

// A wake-up event made now by this thread, under an id nobody else has used for one; null when every
// id tried was taken.
HANDLE MakeWakeEvent(uint32_t* id)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint32_t seed = uint32_t(now.QuadPart) ^ GetCurrentProcessId() * 0x9E3779B1u ^ GetCurrentThreadId() * 0x85EBCA77u;
    for (int attempt = 0; attempt < 4; ++attempt) {
        seed = seed * 0x2C1B3C6Du + 0x297A2D39u;
        *id = (seed ^ seed >> 15) | 1;  // never 0, the free entry
        wchar_t name[64];
        WakeName(*id, name, 64);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
        if (event && GetLastError() != ERROR_ALREADY_EXISTS)
            return event;
        if (event)
            CloseHandle(event);
    }
    return nullptr;
}

// The wake-up events this process keeps, each lent to one waiting thread at a time; made at a first
// wait, closed when the library is unloaded.
struct KeptWake {
    std::atomic<bool> lent;
    HANDLE event;  // and its id: touched only by the thread it is lent to
    uint32_t id;
};
constexpr size_t kKeptWakes = 8;
struct KeptWakes {
    KeptWake wakes[kKeptWakes];
    ~KeptWakes()
    {
        for (KeptWake& wake : wakes)
            if (wake.event)
                CloseHandle(wake.event);
    }
};
constinit KeptWakes s_KeptWakes = {};

// A kept event lent to this thread (made now if it was never made), or null when all are lent.
KeptWake* BorrowWake()
{
    for (KeptWake& wake : s_KeptWakes.wakes) {
        bool lent = false;
        if (!wake.lent.compare_exchange_strong(lent, true, std::memory_order_acquire))
            continue;
        if (!wake.event)
            wake.event = MakeWakeEvent(&wake.id);
        if (wake.event)
            return &wake;
        wake.lent.store(false, std::memory_order_release);
        return nullptr;  // every id refused: the others would be refused alike
    }
    return nullptr;
}

// The state's owner as the section records it, 0 for none (nothing set the state, or no copy checks out).
StateOwner OwnerOfState(const SharedSection* shared)
{
    StateWords state;
    const Found found = ReadState(shared, nullptr, &state);
    return found.write != 0 && found.whole ? OwnerOf(state) : StateOwner{};
}

}  // namespace

void WaitForChange(const SharedSection* constShared, uint32_t changes)
{
    auto* shared = const_cast<SharedSection*>(constShared);  // only the listener table is written
    const double start = WaitClockMs();
    uint32_t id = 0;
    KeptWake* kept = BorrowWake();
    HANDLE wake = kept ? kept->event : MakeWakeEvent(&id);
    if (kept)
        id = kept->id;
    const int entry = wake ? ClaimListener(shared, id, GetTickCount()) : -1;
    double bound = entry >= 0 ? kChangeWaitMs : kUnwokenWaitMs;
    // Only a waiter woken by writes waits on the owner: the short bound alone sees a dead one in time.
    const StateOwner owner = entry >= 0 ? OwnerOfState(shared) : StateOwner{};
    bool endedUnseen = false;
    HANDLE ownerProcess = owner.processId ? OpenOwnerToWaitOn(owner, &endedUnseen) : nullptr;
    bool ownerRan = false;  // the last wait on it ended with it still running
    // An owner that ended since this process last found it running is news: the caller looks at once
    // (an owner that ended before the open but after the look wakes the wait at once). One this process
    // knows has ended is not waited on, or a caller's loop would spin.
    for (bool woken = endedUnseen; !woken;) {
        // The entry is claimed or refreshed before this look: a write that the look misses sees the entry.
        if (ChangesOf(shared) != changes)
            break;
        const double left = bound - (WaitClockMs() - start);
        if (left < 1)
            break;
        DWORD result;
        if (bound > kUnwokenWaitMs && RefreshListener(shared, entry, id, GetTickCount())) {
            HANDLE handles[] = {wake, ownerProcess};
            result = WaitForMultipleObjectsEx(ownerProcess ? 2 : 1, handles, FALSE, DWORD(left), TRUE);
            if (result == WAIT_OBJECT_0 + 1) {
                OwnerSeen(owner, false);
                break;
            }
            if (result == WAIT_FAILED)
                bound = kUnwokenWaitMs;
            ownerRan = ownerProcess && result != WAIT_FAILED;
        } else if (bound > kUnwokenWaitMs) {
            bound = kUnwokenWaitMs;  // the entry went stale and another listener took it: no wake-up now
            continue;
        } else {
            result = SleepEx(DWORD(left), TRUE);  // no wake-up to wait on: the bound alone
            ownerRan = false;
        }
        woken = result == WAIT_IO_COMPLETION;  // an APC ran: the thread has something else to do
    }
    // Still running when the wait ended, as its process says: the caller's look at "state" that follows
    // need not ask the system again.
    if (ownerRan)
        OwnerSeen(owner, true);
    if (ownerProcess)
        CloseHandle(ownerProcess);
    if (entry >= 0)
        ReleaseListener(shared, entry, id);
    // A write that took the entry before its release may still set the event: the next wait that
    // borrows it then wakes once at once, looks at the counter, and waits again.
    if (kept)
        kept->lent.store(false, std::memory_order_release);
    else if (wake)
        CloseHandle(wake);
}

void WakeListeners(const SharedSection* shared)
{
    uint32_t ids[kListeners];
    const size_t count = FreshListeners(shared, GetTickCount(), ids);
    for (size_t i = 0; i < count; ++i) {
        wchar_t name[64];
        WakeName(ids[i], name, 64);
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (event) {
            SetEvent(event);
            CloseHandle(event);
        }
    }
}
