// The slots' placement in the shared image section, the writers' lock and the query export.
#include <windows.h>

#include <cstring>

#include "host/iTunesTintlamp.h"
#include "nowplaying/TrackWriters.h"

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty. Constant-initialised: no code may run at load, or a newly loading
// process would wipe the texts of the others.
constinit SharedSection g_SharedSection __attribute__((section(".shared"), shared)) = {};

// The thread writing the slots in this process, or 0. A waiter takes the lock over from a thread
// that no longer runs, so a writer killed inside cannot wedge the ones after it. Nothing inside
// the lock reads the player's memory (the track is copied first), so a fault cannot leave it held.
static std::atomic<DWORD> s_WriterThread;
static_assert(std::atomic<DWORD>::is_always_lock_free, "the writers' lock must not need a lock");

static bool ThreadRuns(DWORD id)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return false;
    bool runs = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    CloseHandle(thread);
    return runs;
}

static void LockWriters()
{
    const DWORD me = GetCurrentThreadId();
    for (unsigned spins = 1;; ++spins) {
        DWORD owner = 0;
        if (s_WriterThread.compare_exchange_weak(owner, me, std::memory_order_acquire))
            return;
        if (spins % 1024 == 0 && !ThreadRuns(owner) &&
            s_WriterThread.compare_exchange_strong(owner, me, std::memory_order_acquire))
            return;
        YieldProcessor();
        if (spins % 64 == 0)
            SwitchToThread();
    }
}

static void UnlockWriters()
{
    s_WriterThread.store(0, std::memory_order_release);
}

void PublishTrack(const TrackRecord* track)
{
    TrackRecord copy;
    memcpy(&copy, track, sizeof copy);
    LockWriters();
    WriteTrackSlots(&g_SharedSection, &copy);
    UnlockWriters();
}

void ClearTrack()
{
    LockWriters();
    EmptyTrackSlots(&g_SharedSection);
    UnlockWriters();
}

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
// Never waits for the player.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    AnswerQuery(&g_SharedSection, data);
    return TINTLAMP_QUERY_RESULT;
}
