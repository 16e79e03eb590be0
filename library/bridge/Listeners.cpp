// The listener table: claims, refreshes and releases of entries, and the fresh ones a write wakes.
#include "library/bridge/Listeners.h"

int ClaimListener(SharedSection* shared, uint32_t id, uint32_t nowMs)
{
    for (size_t i = 0; i < kListeners; ++i) {
        uint64_t entry = shared->Listeners[i].load(std::memory_order_relaxed);
        const bool stale = uint32_t(entry >> 32) == 0 || nowMs - uint32_t(entry) >= kListenerFreshMs;
        // Sequentially consistent: the claim is seen by a writer that moves the counter after the listener
        // last looked at it, so a write never falls between the look and the wait unseen.
        if (stale && shared->Listeners[i].compare_exchange_strong(entry, uint64_t(id) << 32 | nowMs))
            return int(i);
    }
    return -1;
}

bool RefreshListener(SharedSection* shared, int entry, uint32_t id, uint32_t nowMs)
{
    uint64_t mine = shared->Listeners[entry].load(std::memory_order_relaxed);
    return uint32_t(mine >> 32) == id && shared->Listeners[entry].compare_exchange_strong(mine, uint64_t(id) << 32 | nowMs);
}

void ReleaseListener(SharedSection* shared, int entry, uint32_t id)
{
    uint64_t mine = shared->Listeners[entry].load(std::memory_order_relaxed);
    if (uint32_t(mine >> 32) == id)
        shared->Listeners[entry].compare_exchange_strong(mine, 0);
}

size_t FreshListeners(const SharedSection* shared, uint32_t nowMs, uint32_t* ids)
{
    size_t count = 0;
    for (size_t i = 0; i < kListeners; ++i) {
        const uint64_t entry = shared->Listeners[i].load();
        if (uint32_t(entry >> 32) != 0 && nowMs - uint32_t(entry) < kListenerFreshMs)
            ids[count++] = uint32_t(entry >> 32);
    }
    return count;
}
