// Answering the query from the section: the texts, the state and its owner, the write number and its wait.
#include "library/bridge/Query.h"

#include <cstring>

#include "library/bridge/Copies.h"

namespace {

const char* StateText(const SharedSection* shared, const Liveness& liveness, int* thrownAway)
{
    StateWords state;
    Found found = ReadState(shared, nullptr, &state);
    *thrownAway = found.thrownAway;
    if (found.write == 0)
        return "stopped";
    if (!found.whole)
        return "";  // no copy checked out: no state is vouched for
    // A player that has gone plays nothing, whatever it last said.
    if (state.words[0] == kStateStopped || !liveness.ownerRuns(OwnerOf(state)))
        return "stopped";
    return state.words[0] == kStatePlaying ? "playing" : state.words[0] == kStatePaused ? "paused" : "stopped";
}

// The process that set the state, while it runs (the same look as the state's); 0 for none.
uint32_t PlayerOf(const SharedSection* shared, const Liveness& liveness, int* thrownAway)
{
    StateWords state;
    Found found = ReadState(shared, nullptr, &state);
    *thrownAway = found.thrownAway;
    const StateOwner owner = OwnerOf(state);
    if (!found.whole || owner.processId == 0 || !liveness.ownerRuns(owner))
        return 0;
    return owner.processId;
}

size_t DecimalText(uint32_t value, char* text)
{
    char digits[10];
    size_t count = 0;
    do
        digits[count++] = char('0' + value % 10);
    while (value /= 10);
    for (size_t i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    return count;
}

enum Key { kKeyTitle, kKeyArtist, kKeyAlbum, kKeyState, kKeyChanges, kKeyPlayer, kKeyWait, kKeys };

// The key's index, and for "wait:N" the N: one to ten decimal digits that fit 32 bits.
int KeyIndex(const char* key, uint32_t* waitFor)
{
    static const char* const keys[] = {"title", "artist", "album", "state", "changes", "player"};
    for (int i = 0; i < kKeyWait; ++i)
        if (strcmp(key, keys[i]) == 0)
            return i;
    if (strncmp(key, "wait:", 5) != 0)
        return -1;
    uint64_t n = 0;
    size_t digits = 0;
    for (const char* p = key + 5; *p; ++p, ++digits) {
        if (*p < '0' || *p > '9' || digits == 10)
            return -1;
        n = n * 10 + uint64_t(*p - '0');
    }
    if (digits == 0 || n > 0xFFFFFFFFu)
        return -1;
    *waitFor = uint32_t(n);
    return kKeyWait;
}

}  // namespace

int AnswerQueryCountingRetries(const SharedSection* shared, char* data, const Liveness& liveness)
{
    if (!data)
        return 0;
    // Any process that loads the library can write the slots: the answer takes at most 255
    // characters and its NUL, whatever the slot holds.
    char answer[kSlotSize];
    size_t length = 0;
    int thrownAway = 0;
    uint32_t waitFor = 0;
    const int key = KeyIndex(data, &waitFor);
    if (key >= kKeyTitle && key <= kKeyAlbum) {
        thrownAway = ReadText(shared, size_t(key), nullptr, answer, &length).thrownAway;
    } else if (key == kKeyState) {
        const char* state = StateText(shared, liveness, &thrownAway);
        length = strlen(state);
        memcpy(answer, state, length);
    } else if (key == kKeyChanges) {
        length = DecimalText(ChangesOf(shared), answer);
    } else if (key == kKeyWait) {
        if (liveness.waitForChange && ChangesOf(shared) == waitFor)
            liveness.waitForChange(shared, waitFor);
        length = DecimalText(ChangesOf(shared), answer);
    } else if (key == kKeyPlayer) {
        const uint32_t player = PlayerOf(shared, liveness, &thrownAway);
        length = player ? DecimalText(player, answer) : 0;
    }
    answer[length] = 0;
    memcpy(data, answer, length + 1);
    return thrownAway;
}

uint32_t ChangesOf(const SharedSection* shared)
{
    return WriteOfCounter(shared->ChangeCounter.load(std::memory_order_acquire));
}

void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness)
{
    AnswerQueryCountingRetries(shared, data, liveness);
}
