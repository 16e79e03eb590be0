// The state's owner on Windows: this process as an owner, and whether an owner still runs.
#pragma once

#include "library/bridge/Section.h"

StateOwner ThisProcess();
// Asked of the system at once.
bool OwnerRunsNow(const StateOwner& owner);
// As this process last found, once per kOwnerLookMs at most, whatever the number of its threads.
bool OwnerRuns(const StateOwner& owner);
