// The now-playing bridge's plain logic, no Windows: the section's layout, the check values, the write,
// the query and what they share. Each part has a header of its own; this one brings them all.
#pragma once

#include "library/bridge/CheckValue.h"
#include "library/bridge/Copies.h"
#include "library/bridge/Listeners.h"
#include "library/bridge/OwnerVerdict.h"
#include "library/bridge/Query.h"
#include "library/bridge/Section.h"
#include "library/bridge/WriteProtocol.h"
#include "library/bridge/WritersLock.h"
