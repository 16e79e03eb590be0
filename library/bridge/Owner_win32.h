// The state's owner on Windows: this process as an owner, and whether an owner still runs.
#pragma once

#include <windows.h>

#include "library/bridge/Section.h"

StateOwner ThisProcess();
// Asked of the system at once.
bool OwnerRunsNow(const StateOwner& owner);
// As this process last found, once per kOwnerLookMs at most, whatever the number of its threads.
bool OwnerRuns(const StateOwner& owner);
// The owner's process opened to be waited on (SYNCHRONIZE), unless this process knows it has ended: it
// was created when the owner was (not a later process under its id), and may have ended since (a wait on
// it then returns at once). The caller closes it. Null when it cannot be opened so, or is another
// process: then it is remembered ended, and *endedUnseen tells whether this process last found it running.
HANDLE OpenOwnerToWaitOn(const StateOwner& owner, bool* endedUnseen);
// What a wait on the owner's process saw at its end, remembered so that "state" asked next need not look.
void OwnerSeen(const StateOwner& owner, bool runs);
