// One write of the texts and the state into the section, among other writers that may stall or die.
//
// Why no reader ever accepts a mix or an answer no write stored, and why one whole track is left,
// whatever writers do:
//  - Every write takes a number no other write gets (LastWrite, one atomic increment each), and every
//    text and the state it stores carry a check value made from their bytes and that number. A reader
//    takes the number from the counter and keeps a copy only when its bytes give the check value stored
//    beside them, so a mix of two writes is never answered.
//  - There are four copies, the slots and three spares. A writer stores only into a copy it has claimed
//    (Claims, a compare-and-swap from 0), never into the one the counter names, and names a copy only once
//    it has filled it whole: the copy readers are sent to is never being written. A writer whose lock was
//    taken over may go on storing, but only into the copy it claimed, which nobody names meanwhile; it lets
//    go of it once it learns it was overtaken, or is found to have gone.
//  - A write fills a spare, points the counter at it with a compare-and-swap from the value it began with,
//    then fills the slots and points the counter back at them, so a section nobody writes holds its texts
//    in the slots. The counter only ever moves by a compare-and-swap from the value a write began with, so
//    a write that another overtook can never move it again: it learns that it was overtaken and its caller
//    writes again. The last write to end therefore ended untouched, and what it left is one whole track.
//  - So a copy a reader finds broken was rewritten after the reader read the counter: the reader follows
//    the counter and reads again. Only bytes written by something other than a writer (another process
//    writing the section itself) leave a named copy broken; then the reader gives the empty text.
#include "library/bridge/WriteProtocol.h"

#include <cstring>

#include "library/bridge/CheckValue.h"
#include "library/bridge/Copies.h"

namespace {

// The new bytes of one slot, made from the slots' own bytes so that what lies behind the NUL stays, and
// the words of it that changed from the front.
struct SlotImage {
    uint8_t bytes[kSlotSize];
    size_t words;   // words to store
    size_t length;  // of the text, from byte 1
};

void LoadWords(const SlotWord* slot, uint8_t* bytes, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        uint32_t word = slot[i].load(std::memory_order_relaxed);
        memcpy(bytes + 4 * i, &word, 4);
    }
}

// From a track record's field: the length byte and n characters, stopping at a zero byte and zero-filling
// behind it, then the NUL at byte n + 1. A text as long as the length byte allows would need its NUL one
// past the slot: it is cut to kMaxTextLength.
void ImageFromField(const SlotWord* slot, const uint8_t* field, SlotImage* image)
{
    const size_t n = field[0] <= kMaxTextLength ? field[0] : kMaxTextLength;
    image->words = (n + 2 + 3) / 4;
    LoadWords(slot, image->bytes, image->words);
    size_t i = 0;
    for (; i <= n && (i == 0 || field[i]); ++i)
        image->bytes[i] = field[i];
    image->length = i - 1;
    for (; i <= n + 1; ++i)
        image->bytes[i] = 0;
}

// A text as it stands: its characters and the NUL from byte 1, the length byte and all behind it kept.
void ImageFromText(const SlotWord* slot, const char* text, size_t length, SlotImage* image)
{
    image->words = (length + 2 + 3) / 4;
    LoadWords(slot, image->bytes, image->words);
    memcpy(image->bytes + 1, text, length);
    image->bytes[1 + length] = 0;
    image->length = length;
}

void StoreCopy(const Copy& copy, const SlotImage* images, const uint32_t* textChecks, const StateWords& state,
               uint32_t stateCheck)
{
    for (int key = 0; key < 3; ++key) {
        uint32_t words[kSlotWords];
        memcpy(words, images[key].bytes, 4 * images[key].words);
        for (size_t i = 0; i < images[key].words; ++i)
            copy.slots[key][i].store(words[i], std::memory_order_relaxed);
        copy.state->Checks[key].store(textChecks[key], std::memory_order_relaxed);
    }
    copy.state->State.store(state.words[0], std::memory_order_relaxed);
    copy.state->OwnerProcess.store(state.words[1], std::memory_order_relaxed);
    copy.state->OwnerCreatedLow.store(state.words[2], std::memory_order_relaxed);
    copy.state->OwnerCreatedHigh.store(state.words[3], std::memory_order_relaxed);
    copy.state->Checks[kCheckState].store(stateCheck, std::memory_order_relaxed);
}

// Claims copy index for the write: free, or claimed by a writer that has gone. Then makes sure the counter
// is still expected: a copy claimed after the counter moved on may be the one it names now.
bool ClaimCopy(SharedSection* shared, const NowPlayingWrite& write, size_t index, uint32_t expected)
{
    uint64_t holder = 0;
    if (!shared->Claims[index].compare_exchange_strong(holder, write.writer) &&
        !(write.writerRuns && !write.writerRuns(holder) && shared->Claims[index].compare_exchange_strong(holder, write.writer)))
        return false;
    if (shared->ChangeCounter.load() == expected)
        return true;
    uint64_t mine = write.writer;
    shared->Claims[index].compare_exchange_strong(mine, 0);
    return false;
}

void ReleaseCopy(SharedSection* shared, const NowPlayingWrite& write, size_t index)
{
    uint64_t mine = write.writer;
    shared->Claims[index].compare_exchange_strong(mine, 0);
}

}  // namespace

bool WriteNowPlaying(SharedSection* shared, const NowPlayingWrite& write)
{
    const uint32_t seen = shared->ChangeCounter.load(std::memory_order_acquire);
    const bool nothingYet = WriteOfCounter(seen) == 0;
    const Copy slots = CopyOf(shared, 0);

    // What the write keeps (the state, or the texts) is what readers get now. When it does not check out
    // because a writer that was taken over moved the counter meanwhile, nothing is written: the caller
    // writes again. Bytes no write vouched for, under a counter that did not move, keep nothing.
    StateWords shown = {};
    auto moved = [&](const Found& found) {
        return !nothingYet && !found.whole && shared->ChangeCounter.load() != seen;
    };
    if (moved(ReadState(shared, &seen, &shown)))
        return false;
    if (write.otherOwnerRuns && write.setState) {
        // Under the writers' lock: no other write moves the owner meanwhile.
        const StateOwner current = OwnerOf(shown);
        const bool another = current.processId != write.owner.processId || current.created != write.owner.created;
        if (another && current.processId != 0 && write.otherOwnerRuns(current))
            return true;
    }

    // The new slot images, all made before anything is stored, to keep the write short.
    SlotImage images[3];
    const uint8_t* fields[] = {nullptr, nullptr, nullptr};
    if (write.texts == TextChange::FromTrack) {
        fields[0] = write.track->title;
        fields[1] = write.track->artist;
        fields[2] = write.track->album;
    }
    for (size_t key = 0; key < 3; ++key) {
        if (write.texts == TextChange::FromTrack) {
            ImageFromField(slots.slots[key], fields[key], &images[key]);
        } else if (write.texts == TextChange::Empty) {
            ImageFromText(slots.slots[key], "", 0, &images[key]);
        } else {
            char text[kSlotSize];
            size_t length = 0;
            if (moved(ReadText(shared, key, &seen, text, &length)))
                return false;
            ImageFromText(slots.slots[key], text, length < kMaxTextLength ? length : kMaxTextLength, &images[key]);
        }
    }
    const StateWords state = write.setState ? StateOf(write.state, write.owner) : shown;

    uint32_t number;
    do
        number = (shared->LastWrite.fetch_add(1, std::memory_order_relaxed) + 1) & kWriteNumberMask;
    while (number == 0);  // 0 is the section nobody wrote
    uint32_t checks[3];
    for (size_t key = 0; key < 3; ++key)
        checks[key] = CheckValue(images[key].bytes + 1, images[key].length, number, key);
    const uint32_t stateCheck = CheckValue(state.words, sizeof state.words, number, kCheckState);

    // First a copy that nobody is sent to or storing into, a spare if one is free, then the counter names it.
    size_t first = 1;
    for (;; first = (first + 1) % kCopies) {
        if (first != CopyOfCounter(seen) && ClaimCopy(shared, write, first, seen))
            break;
        if (first == 0)
            return false;  // every copy is another writer's, or the counter moved: the caller writes again
    }
    StoreCopy(CopyOf(shared, first), images, checks, state, stateCheck);
    uint32_t expected = seen;
    const uint32_t named = CounterOf(number, first);
    const bool namedFirst = shared->ChangeCounter.compare_exchange_strong(expected, named);
    ReleaseCopy(shared, write, first);
    if (!namedFirst)
        return false;
    // Then the slots, unless a writer taken over is still storing into them: readers then stay on the spare.
    if (first != 0 && ClaimCopy(shared, write, 0, named)) {
        StoreCopy(slots, images, checks, state, stateCheck);
        expected = named;
        shared->ChangeCounter.compare_exchange_strong(expected, CounterOf(number, 0));
        ReleaseCopy(shared, write, 0);
    }
    // Whole only if no other write came after this one's last store.
    return WriteOfCounter(shared->ChangeCounter.load()) == number;
}
