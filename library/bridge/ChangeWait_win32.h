// "wait:N" on Windows: a reader's wait for the next write, and the write's wake-up of the readers waiting.
#pragma once

#include "library/bridge/Listeners.h"
#include "library/bridge/Query.h"

// Returns once the write number differs from changes, once the state's owner ends, once a user APC queued
// to the thread has run (the wait is alertable), or after its bound: kChangeWaitMs when it holds a
// wake-up, kUnwokenWaitMs when it could get none.
void WaitForChange(const SharedSection* shared, uint32_t changes);
// Wakes every reader with a fresh entry in the listener table; called after each write.
void WakeListeners(const SharedSection* shared);
