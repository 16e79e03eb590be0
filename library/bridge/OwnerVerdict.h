// A reading process's memory of whether the state's owner runs: plain logic, no Windows.
#pragma once

#include <atomic>
#include <cstdint>

#include "library/bridge/Section.h"

// A reading process's memory of the last answer about the state's owner, so that a state read looks
// outside the section at most once every kOwnerLookMs, whatever the number of its threads. Zeroed
// memory is an empty one; any number of threads may use one at once.
constexpr uint32_t kOwnerLookMs = 4;
// The promise made to callers: "state" answers "stopped" no later than this after its owner's process ended.
constexpr uint32_t kStoppedWithinMs = 100;
static_assert(kOwnerLookMs < kStoppedWithinMs, "a remembered verdict is old long before the promise runs out");
// One thread of the process looks at a time: it claims the look for at most kOwnerLookClaimMs, and
// meanwhile the others answer from the verdict before (for the same owner), so that a busy process asks
// the system once per kOwnerLookMs whatever the number of its threads. Each verdict is one word, stored
// whole or not at all: a thread that dies anywhere leaves either verdict, or a claim that runs out.
constexpr uint32_t kOwnerLookClaimMs = 16;
static_assert(kOwnerLookMs + kOwnerLookClaimMs < kStoppedWithinMs / 2,
              "a verdict answered while another thread looks is still young");
struct OwnerVerdict {
    // When it was looked at (the low 32 bits of the reading process's millisecond clock), in the high
    // half; the owner's mark (OwnerMark) in bits 1-31 and whether it ran in bit 0. 0 is none.
    std::atomic<uint64_t> verdict;
    std::atomic<uint64_t> lookClaimedAt;  // 1 + the moment a thread began to look, 0 when none looks
};
// The owner in 31 bits, for the verdict: two owners of the state share a mark by a 1 in 2^31 chance,
// as a store of another write passes for a text's check value by 1 in 2^32.
uint32_t OwnerMark(const StateOwner& owner);
// The owner's verdict as remembered when it is less than kOwnerLookMs old at nowMs (a millisecond
// clock of the reading process), else asked of look, by this thread if no other is looking, and
// remembered.
bool OwnerRunsRemembered(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs,
                         bool (*look)(const StateOwner&));
// The last verdict remembered for this owner, however old: 1 it ran, 0 it had ended, -1 none (the last
// verdict is of another owner, or there is none). An ended owner never runs again.
int RememberedVerdict(const OwnerVerdict* verdict, const StateOwner& owner);
// Remembers, as of nowMs, what a look at the owner's process found (a wait on it, say).
void RememberVerdict(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs, bool runs);
