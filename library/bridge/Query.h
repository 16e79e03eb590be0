// The query: the answer to each key, from the section, no Windows.
#pragma once

#include <cstdint>

#include "library/bridge/Section.h"

// The reader's looks outside the section: whether the process that set the state still runs, and, for
// "wait:N", a wait of at most kChangeWaitMs for the write number to move from changes or for the state's
// owner to end (null: no wait).
struct Liveness {
    bool (*ownerRuns)(const StateOwner& owner);
    void (*waitForChange)(const SharedSection* shared, uint32_t changes) = nullptr;
};

// The write number the "changes" key answers: the number of the write whose texts readers get.
uint32_t ChangesOf(const SharedSection* shared);

// Replaces the NUL-terminated key in data with the matching text, or with the empty text when no key
// matches or no copy checked out. "state" answers "playing", "paused" or "stopped" ("stopped" whatever
// the section says once its owner has gone); "changes" answers the number of the write whose texts the
// other keys answer, in decimal; "wait:N" (N in decimal) the same, after waiting with liveness for it to
// differ from N; "player" the id of the process that set the state, in decimal, while it runs. Writes
// the answer, at most 255 characters, and its NUL, nothing else; a null data pointer is left alone.
// Never waits for a writer ("wait:N" waits for the next write, through liveness).
void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness);

// AnswerQuery, telling how many copies were thrown away because they did not check out.
int AnswerQueryCountingRetries(const SharedSection* shared, char* data, const Liveness& liveness);
