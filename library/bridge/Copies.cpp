// Reading a copy: its texts and state, and the copy of the named write that checks out.
#include "library/bridge/Copies.h"

#include <cstring>

#include "library/bridge/CheckValue.h"

namespace {

void CpuRelax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

bool HasZeroByte(uint32_t word)
{
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Reads one item (kind kCheckTitle ... kCheckState) with load(copy, write), which copies it and returns
// the check value its bytes give for that write, from the copy the counter names or else from the others,
// until one checks out against the write the counter names; counter 0 is a section nobody wrote, where
// load is not called. With fixed set, only the write that counter value names is tried.
template <typename Load>
Found ReadChecked(const SharedSection* constShared, size_t kind, const uint32_t* fixed, Load&& load)
{
    auto* shared = const_cast<SharedSection*>(constShared);  // only read here
    Found found = {0, 0, false};
    uint32_t counter = fixed ? *fixed : shared->ChangeCounter.load(std::memory_order_acquire);
    for (int still = 0, follows = 0; still < kReadAttempts && follows < kReadFollows;) {
        found.write = WriteOfCounter(counter);
        if (found.write == 0)
            return found;
        for (size_t i = 0; i < kCopies; ++i) {
            const Copy copy = CopyOf(shared, (CopyOfCounter(counter) + i) % kCopies);
            const uint32_t check = copy.state->Checks[kind].load(std::memory_order_relaxed);
            if (check == load(copy, found.write)) {
                found.whole = true;
                return found;
            }
            ++found.thrownAway;
        }
        if (fixed)
            return found;
        CpuRelax();
        // A copy is rewritten only once the counter names another: one that moved is followed.
        const uint32_t now = shared->ChangeCounter.load(std::memory_order_acquire);
        now == counter ? ++still : ++follows;
        counter = now;
    }
    return found;
}

}  // namespace

Copy CopyOf(SharedSection* shared, size_t index)
{
    SharedNowPlaying& texts = index == 0   ? shared->nowPlaying
                              : index == 1 ? shared->spare
                                           : shared->moreSpares[index - 2];
    CopyState* state = index == 0 ? &shared->slotsState : index == 1 ? &shared->spareState : &shared->moreStates[index - 2];
    return {{texts.TitleSlot, texts.ArtistSlot, texts.AlbumSlot}, state};
}

StateWords StateOf(PlaybackState state, const StateOwner& owner)
{
    return {{state, owner.processId, uint32_t(owner.created), uint32_t(owner.created >> 32)}};
}

StateOwner OwnerOf(const StateWords& state)
{
    return {state.words[1], uint64_t(state.words[3]) << 32 | state.words[2]};
}

size_t LoadText(const SlotWord* slot, char* text)
{
    size_t length = 0;
    for (size_t i = 0; i < kSlotWords; ++i) {
        uint32_t word = slot[i].load(std::memory_order_relaxed);
        uint8_t bytes[4];
        memcpy(bytes, &word, 4);
        if (i > 0 && !HasZeroByte(word)) {
            memcpy(text + length, bytes, 4);
            length += 4;
            continue;
        }
        for (size_t k = i == 0 ? 1 : 0; k < 4; ++k) {  // byte 0 of the slot is the length byte
            if (bytes[k] == 0)
                return length;
            text[length++] = char(bytes[k]);
        }
    }
    return length;
}

StateWords LoadState(const CopyState* state)
{
    return {{state->State.load(std::memory_order_relaxed), state->OwnerProcess.load(std::memory_order_relaxed),
             state->OwnerCreatedLow.load(std::memory_order_relaxed),
             state->OwnerCreatedHigh.load(std::memory_order_relaxed)}};
}

Found ReadText(const SharedSection* shared, size_t key, const uint32_t* fixed, char* text, size_t* length)
{
    Found found = ReadChecked(shared, key, fixed, [&](const Copy& copy, uint32_t write) {
        *length = LoadText(copy.slots[key], text);
        return CheckValue(text, *length, write, key);
    });
    if (!found.whole)
        *length = 0;
    return found;
}

Found ReadState(const SharedSection* shared, const uint32_t* fixed, StateWords* state)
{
    Found found = ReadChecked(shared, kCheckState, fixed, [&](const Copy& copy, uint32_t write) {
        *state = LoadState(copy.state);
        return CheckValue(state->words, sizeof state->words, write, kCheckState);
    });
    if (!found.whole)
        *state = {};
    return found;
}
