// The section's table of readers waiting for the next write ("wait:N"): plain logic, no Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/bridge/Section.h"

// The longest a "wait:N" holds its caller, in milliseconds: a waiter that holds a wake-up (its event and
// an entry of the table) is woken by the write, and by the end of the state's owner, so it waits long; one
// that could get none (the table full, every id refused) wakes as often as a dead player must read
// stopped, so that no lost wake-up costs a reader more than that.
constexpr uint32_t kChangeWaitMs = 1000;
constexpr uint32_t kUnwokenWaitMs = 100;

// The listener table: claims, refreshes and releases of entries, and which entries a write wakes. Times
// are 32-bit milliseconds of one clock shared by every process (the system's tick count).
constexpr size_t kListeners = sizeof(SharedSection::Listeners) / sizeof(SharedSection::Listeners[0]);
constexpr uint32_t kListenerFreshMs = 4000;
static_assert(2 * kChangeWaitMs <= kListenerFreshMs, "a listener refreshes its entry long before it goes stale");
// The entry now claimed for id (a free or stale one), or -1 when every entry is fresh and taken.
int ClaimListener(SharedSection* shared, uint32_t id, uint32_t nowMs);
// False when the entry is no longer id's (it went stale and another listener took it).
bool RefreshListener(SharedSection* shared, int entry, uint32_t id, uint32_t nowMs);
void ReleaseListener(SharedSection* shared, int entry, uint32_t id);
// The ids of the fresh entries, into ids (room for kListeners); returns how many.
size_t FreshListeners(const SharedSection* shared, uint32_t nowMs, uint32_t* ids);
