// How the writers' lock names its holder, and the bounds of a writer's wait for it: plain logic, no Windows.
#pragma once

#include <cstdint>

// A writer waits this long at most for the writers' lock before it takes it over from whoever holds it;
// a holder that has gone is taken over at once. The promise made to callers is the second figure: no
// writer, dead or stalled, holds up the next for longer.
constexpr uint32_t kWriterWaitMs = 50;
constexpr uint32_t kWriterTakeoverPromiseMs = 100;

// The writers' lock names its holder by thread id and the moment it took the lock, in milliseconds of
// the system time, in 32 bits. The holder is gone when the thread now wearing that id was created after
// that moment (ids are handed out again, creation times are not). nowMs is the time of the question; the
// lock's moment is taken as the one nearest to it, so the 32 bits wrap harmlessly and a clock set back
// by a little does not make a live holder look dead.
// The clock a writer reads when it takes the lock may lag the one that stamps a thread's creation (Wine's
// shared system time is refreshed every few milliseconds); a thread created up to this long after the lock
// was taken may still be its holder, and is left to the wait bound.
constexpr uint32_t kLockClockSlackMs = 32;
uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs);
bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs);
