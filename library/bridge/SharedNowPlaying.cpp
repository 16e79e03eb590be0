// Writing the track texts and the state into the section and answering the query from them.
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
#include "library/bridge/SharedNowPlaying.h"

#include <cstring>

static void CpuRelax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

static uint32_t RotateLeft(uint32_t x, int r)
{
    return x << r | x >> (32 - r);
}

// MurmurHash3's 32-bit mixing in two lanes (even and odd words), so that the two chains of multiplies
// run side by side; seeded by the write number and the kind of check.
uint32_t CheckValue(const void* bytes, size_t length, uint32_t write, size_t kind)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t lanes[2] = {write * 0x9E3779B1u ^ uint32_t(kind + 1) * 0x85EBCA77u, write ^ uint32_t(kind) * 0xC2B2AE3Du};
    auto mix = [](uint32_t& h, uint32_t k) {
        k *= 0xCC9E2D51u;
        k = RotateLeft(k, 15);
        k *= 0x1B873593u;
        h ^= k;
        h = RotateLeft(h, 13) * 5 + 0xE6546B64u;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint32_t k[2];
        memcpy(k, p + i, 8);
        mix(lanes[0], k[0]);
        mix(lanes[1], k[1]);
    }
    uint32_t tail[2] = {0, 0};
    for (size_t j = 0; i + j < length; ++j)
        tail[j / 4] |= uint32_t(p[i + j]) << (8 * (j % 4));
    mix(lanes[0], tail[0]);
    mix(lanes[1], tail[1]);
    uint32_t h = lanes[0] ^ RotateLeft(lanes[1], 16) ^ uint32_t(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

namespace {

// One of the copies: three slots and the state beside them.
struct Copy {
    SlotWord* slots[3];
    CopyState* state;
};

Copy CopyOf(SharedSection* shared, size_t index)
{
    SharedNowPlaying& texts = index == 0   ? shared->nowPlaying
                              : index == 1 ? shared->spare
                                           : shared->moreSpares[index - 2];
    CopyState* state = index == 0 ? &shared->slotsState : index == 1 ? &shared->spareState : &shared->moreStates[index - 2];
    return {{texts.TitleSlot, texts.ArtistSlot, texts.AlbumSlot}, state};
}

// The words of the state as a reader checks them.
struct StateWords {
    uint32_t words[4];  // state, owner's id, owner's creation time low and high
};

StateWords StateOf(PlaybackState state, const StateOwner& owner)
{
    return {{state, owner.processId, uint32_t(owner.created), uint32_t(owner.created >> 32)}};
}

bool HasZeroByte(uint32_t word)
{
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Copies the slot's text into text, a word at a time, up to its NUL or to byte 255 of the slot,
// whatever the bytes are; returns its length, at most 255. Words past the NUL are not read.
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

// What the reads below found: the write the counter named, and whether a copy of it checked out.
struct Found {
    uint32_t write;
    int thrownAway;  // copies that did not check out
    bool whole;
};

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
// behind it, then the NUL at byte n + 1. A 255-character text would need its NUL one past the slot: it
// is cut to 254.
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
        const StateOwner current = {shown.words[1], uint64_t(shown.words[3]) << 32 | shown.words[2]};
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

uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs)
{
    return uint64_t(threadId) << 32 | uint32_t(nowMs);
}

bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs)
{
    const int64_t lockedMs = int64_t(nowMs) + int32_t(uint32_t(lockName) - uint32_t(nowMs));
    return int64_t(threadCreatedMs) <= lockedMs + kLockClockSlackMs;
}

void WriteTrackSlots(SharedSection* shared, const TrackRecord* track)
{
    WriteNowPlaying(shared, {TextChange::FromTrack, track, false, kStateStopped, {}});
}

void EmptyTrackSlots(SharedSection* shared)
{
    WriteNowPlaying(shared, {TextChange::Empty, nullptr, false, kStateStopped, {}});
}

uint32_t OwnerMark(const StateOwner& owner)
{
    return CheckValue(&owner.created, sizeof owner.created, owner.processId, kChecks) & 0x7FFFFFFFu;
}

bool OwnerRunsRemembered(OwnerVerdict* verdict, const StateOwner& owner, uint64_t nowMs,
                         bool (*look)(const StateOwner&))
{
    const uint32_t mark = OwnerMark(owner);
    const uint64_t last = verdict->verdict.load(std::memory_order_acquire);
    const uint32_t age = uint32_t(nowMs) - uint32_t(last >> 32);
    const bool known = last != 0 && uint32_t(last) >> 1 == mark;
    if (known && age < kOwnerLookMs)
        return (last & 1) != 0;
    uint64_t claimed = verdict->lookClaimedAt.load(std::memory_order_relaxed);
    const bool claimLapsed = claimed == 0 || nowMs + 1 - claimed >= kOwnerLookClaimMs;
    if (claimLapsed && verdict->lookClaimedAt.compare_exchange_strong(claimed, nowMs + 1)) {
        const bool runs = look(owner);
        verdict->verdict.store(uint64_t(uint32_t(nowMs)) << 32 | mark << 1 | (runs ? 1 : 0), std::memory_order_release);
        uint64_t mine = nowMs + 1;
        verdict->lookClaimedAt.compare_exchange_strong(mine, 0);
        return runs;
    }
    // Another thread looks: its verdict comes soon; until then the last one, while it is young.
    if (known && age < kOwnerLookMs + kOwnerLookClaimMs)
        return (last & 1) != 0;
    return look(owner);
}

namespace {

StateOwner OwnerOf(const StateWords& state)
{
    return {state.words[1], uint64_t(state.words[3]) << 32 | state.words[2]};
}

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

int ClaimListener(SharedSection* shared, uint32_t id, uint32_t nowMs)
{
    for (size_t i = 0; i < kListeners; ++i) {
        uint64_t entry = shared->Listeners[i].load(std::memory_order_relaxed);
        const bool stale = uint32_t(entry >> 32) == 0 || nowMs - uint32_t(entry) >= kListenerFreshMs;
        // Sequentially consistent: the claim is seen by a writer that moves the counter after the listener
        // last looked at it, so a write never falls between the look and the wait unseen.
        if (stale && shared->Listeners[i].compare_exchange_strong(entry, uint64_t(id) << 32 | nowMs))
            return int(i);
    }
    return -1;
}

bool RefreshListener(SharedSection* shared, int entry, uint32_t id, uint32_t nowMs)
{
    uint64_t mine = shared->Listeners[entry].load(std::memory_order_relaxed);
    return uint32_t(mine >> 32) == id && shared->Listeners[entry].compare_exchange_strong(mine, uint64_t(id) << 32 | nowMs);
}

void ReleaseListener(SharedSection* shared, int entry, uint32_t id)
{
    uint64_t mine = shared->Listeners[entry].load(std::memory_order_relaxed);
    if (uint32_t(mine >> 32) == id)
        shared->Listeners[entry].compare_exchange_strong(mine, 0);
}

size_t FreshListeners(const SharedSection* shared, uint32_t nowMs, uint32_t* ids)
{
    size_t count = 0;
    for (size_t i = 0; i < kListeners; ++i) {
        const uint64_t entry = shared->Listeners[i].load();
        if (uint32_t(entry >> 32) != 0 && nowMs - uint32_t(entry) < kListenerFreshMs)
            ids[count++] = uint32_t(entry >> 32);
    }
    return count;
}

void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness)
{
    AnswerQueryCountingRetries(shared, data, liveness);
}
