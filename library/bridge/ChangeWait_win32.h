// "wait:N" on Windows: a reader's wait for the next write, and the write's wake-up of the readers waiting.
#pragma once

#include "library/bridge/Listeners.h"
#include "library/bridge/Query.h"

// Returns once the write number differs from changes, or after kChangeWaitMs at most, whatever happens.
void WaitForChange(const SharedSection* shared, uint32_t changes);
// Wakes every reader with a fresh entry in the listener table; called after each write.
void WakeListeners(const SharedSection* shared);
