// The writers' lock on Windows: one writer at a time in every thread of every process, in turn.
#pragma once

#include <cstdint>

// The system time in milliseconds, read from memory the system keeps (no system call).
uint64_t NowMilliseconds();
// A clock for a thread's own waits, in milliseconds, finer than the tick count.
double WaitClockMs();
// Waits for the lock, as the writer named me (WritersLockName), and returns the ticket that got it.
uint32_t LockWriters(uint64_t me);
// Returns false when a waiter took the lock over from us: it is left to finish, and the turn is its.
bool UnlockWriters(uint64_t me, uint32_t ticket);
// Whether the writer named by the lock word or a claim can still be running; when the system will not
// say, it can.
bool WriterRuns(uint64_t name);
