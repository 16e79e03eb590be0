// The state's owner on Windows: this process as an owner, and whether an owner still runs.
#pragma once

#include <windows.h>

#include "library/bridge/Section.h"

StateOwner ThisProcess();
// Asked of the system at once.
bool OwnerRunsNow(const StateOwner& owner);
// As this process last found, once per kOwnerLookMs at most, whatever the number of its threads.
bool OwnerRuns(const StateOwner& owner);
// The owner's process opened to be waited on (SYNCHRONIZE), while it runs as OwnerRunsNow asks it; the
// caller closes it. Null when it has ended, cannot be opened so, or is a later process under its id;
// then *endedUnseen tells whether this process last found it running (it is remembered ended from now).
HANDLE OpenOwnerToWaitOn(const StateOwner& owner, bool* endedUnseen);
// A wait on the owner's process saw it end: remembered, so that "state" answers stopped at once.
void OwnerEnded(const StateOwner& owner);
