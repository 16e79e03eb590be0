// The owner's verdict, remembered per reading process: one thread looks at a time.
#include "library/bridge/OwnerVerdict.h"

#include "library/bridge/CheckValue.h"

uint32_t OwnerMark(const StateOwner& owner)
{
    return CheckValue(&owner.created, sizeof owner.created, owner.processId, kChecks) & 0x7FFFFFFFu;
}

bool OwnerRunsRemembered(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs,
                         bool (*look)(const StateOwner&))
{
    // Each thread reads the clock for itself: another's moment may be a little ahead of ours. One far
    // ahead is a clock set back.
    constexpr int64_t kAhead = kOwnerLookClaimMs;
    const uint32_t mark = OwnerMark(owner);
    const uint64_t last = verdict->verdict.load(std::memory_order_acquire);
    const int32_t age = int32_t(uint32_t(nowMs) - uint32_t(last >> 32));
    const bool known = last != 0 && uint32_t(last) >> 1 == mark && age > -kAhead;
    if (known && age < int32_t(kOwnerLookMs))
        return (last & 1) != 0;
    uint64_t claimed = verdict->lookClaimedAt.load(std::memory_order_relaxed);
    const int64_t claimAge = int64_t(nowMs + 1) - int64_t(claimed);
    const bool claimLapsed = claimed == 0 || claimAge >= int64_t(kOwnerLookClaimMs) || claimAge < -kAhead;
    if (claimLapsed && verdict->lookClaimedAt.compare_exchange_strong(claimed, nowMs + 1)) {
        const bool runs = look(owner);
        verdict->verdict.store(uint64_t(uint32_t(nowMs)) << 32 | mark << 1 | (runs ? 1 : 0), std::memory_order_release);
        uint64_t mine = nowMs + 1;
        verdict->lookClaimedAt.compare_exchange_strong(mine, 0);
        return runs;
    }
    // Another thread looks: its verdict comes soon; until then the last one, while it is young.
    if (known && age < int32_t(kOwnerLookMs + kOwnerLookClaimMs))
        return (last & 1) != 0;
    return look(owner);
}

int RememberedVerdict(const OwnerVerdict* verdict, const StateOwner& owner)
{
    const uint64_t last = verdict->verdict.load(std::memory_order_acquire);
    if (last == 0 || uint32_t(last) >> 1 != OwnerMark(owner))
        return -1;
    return int(last & 1);
}

void RememberVerdict(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs, bool runs)
{
    verdict->verdict.store(uint64_t(uint32_t(nowMs)) << 32 | OwnerMark(owner) << 1 | (runs ? 1 : 0),
                           std::memory_order_release);
}
