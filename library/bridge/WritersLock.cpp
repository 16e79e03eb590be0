// The writers' lock's names: who may still hold it.
#include "library/bridge/WritersLock.h"

uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs)
{
    return uint64_t(threadId) << 32 | uint32_t(nowMs);
}

bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs)
{
    const int64_t lockedMs = int64_t(nowMs) + int32_t(uint32_t(lockName) - uint32_t(nowMs));
    return int64_t(threadCreatedMs) <= lockedMs + kLockClockSlackMs;
}
