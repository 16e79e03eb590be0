// Writing the track texts into the slots and answering the query from them.
//
// The slots and the counter form a sequence lock across processes. A writer makes the counter odd,
// issues a release fence, stores the slot words (relaxed), and stores the next even value with
// release. A reader loads the counter with acquire, loads the words (relaxed), issues an acquire
// fence and loads the counter again: if a word it read came from a write, that write's release
// fence synchronises with the reader's acquire fence, so the second load sees at least the odd
// value that began the write and the copy is thrown away. A copy is kept only when the counter was
// even and unchanged around it.
#include "library/bridge/SharedNowPlaying.h"

#include <cstring>

static void CpuRelax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

static void LoadSlot(const SlotWord* slot, uint8_t* bytes)
{
    uint32_t words[kSlotWords];
    for (size_t i = 0; i < kSlotWords; ++i)
        words[i] = slot[i].load(std::memory_order_relaxed);
    memcpy(bytes, words, kSlotSize);
}

// Stores the words that hold the first byteCount bytes of the image.
static void StoreSlot(SlotWord* slot, const uint8_t* bytes, size_t byteCount)
{
    uint32_t words[kSlotWords];
    memcpy(words, bytes, kSlotSize);
    for (size_t i = 0; i < (byteCount + 3) / 4; ++i)
        slot[i].store(words[i], std::memory_order_relaxed);
}

// Returns how many bytes of the slot image changed from the front.
static size_t CopyField(uint8_t* slot, const uint8_t* field)
{
    // A 255-character text would need its NUL one past the slot: it is cut to 254.
    size_t n = field[0] <= kMaxTextLength ? field[0] : kMaxTextLength;
    // The length byte and n characters, stopping at a zero byte and zero-filling behind it.
    size_t i = 0;
    for (; i <= n && field[i]; ++i)
        slot[i] = field[i];
    for (; i <= n + 1; ++i)
        slot[i] = 0;
    return n + 2;
}

// A read-modify-write, so that even writers that were not serialised (one that gave up waiting for the
// lock) never both believe they own the same odd value.
static uint32_t BeginWrite(SlotWord& counter)
{
    uint32_t now = counter.load(std::memory_order_relaxed);
    uint32_t writing;
    do {
        // An odd value was left by a writer that died mid-write: the next odd value takes over from it.
        writing = now % 2 ? now + 2 : now + 1;
    } while (!counter.compare_exchange_weak(now, writing, std::memory_order_relaxed));
    std::atomic_thread_fence(std::memory_order_release);
    return writing;
}

// Ends the write only if no other writer took it over meanwhile; then that writer ends it.
static bool EndWrite(SlotWord& counter, uint32_t writing)
{
    return counter.compare_exchange_strong(writing, writing + 1, std::memory_order_release,
                                           std::memory_order_relaxed);
}

static void EmptyText(SlotWord* slot)
{
    // Byte 1 of a slot lies in its first word: only that word changes.
    uint32_t word = slot[0].load(std::memory_order_relaxed);
    uint8_t bytes[4];
    memcpy(bytes, &word, 4);
    bytes[1] = 0;
    memcpy(&word, bytes, 4);
    slot[0].store(word, std::memory_order_relaxed);
}

bool WriteNowPlaying(SharedSection* shared, const NowPlayingWrite& write)
{
    if (write.otherOwnerRuns && write.setState && write.state == kStateStopped) {
        // Under the writers' lock: no other write moves the owner meanwhile.
        const StateOwner current = {shared->StateOwnerProcess.load(std::memory_order_relaxed),
                                    uint64_t(shared->StateOwnerCreatedHigh.load(std::memory_order_relaxed)) << 32 |
                                        shared->StateOwnerCreatedLow.load(std::memory_order_relaxed)};
        const bool another = current.processId != write.owner.processId || current.created != write.owner.created;
        if (another && current.processId != 0 && write.otherOwnerRuns(current))
            return true;
    }
    SlotWord* slots[] = {shared->nowPlaying.TitleSlot, shared->nowPlaying.ArtistSlot, shared->nowPlaying.AlbumSlot};
    // The new slot images are made before the counter turns odd, to keep the write short.
    uint8_t images[3][kSlotSize];
    size_t changed[3] = {};
    if (write.texts == TextChange::FromTrack) {
        const uint8_t* fields[] = {write.track->title, write.track->artist, write.track->album};
        for (int i = 0; i < 3; ++i) {
            LoadSlot(slots[i], images[i]);
            changed[i] = CopyField(images[i], fields[i]);
        }
    }
    uint32_t writing = BeginWrite(shared->ChangeCounter);
    for (int i = 0; i < 3; ++i) {
        if (write.texts == TextChange::FromTrack)
            StoreSlot(slots[i], images[i], changed[i]);
        else if (write.texts == TextChange::Empty)
            EmptyText(slots[i]);
    }
    if (write.setState) {
        shared->State.store(write.state, std::memory_order_relaxed);
        shared->StateOwnerProcess.store(write.owner.processId, std::memory_order_relaxed);
        shared->StateOwnerCreatedLow.store(uint32_t(write.owner.created), std::memory_order_relaxed);
        shared->StateOwnerCreatedHigh.store(uint32_t(write.owner.created >> 32), std::memory_order_relaxed);
    }
    return EndWrite(shared->ChangeCounter, writing);
}

uint64_t WritersLockName(uint32_t threadId, uint64_t nowMs)
{
    return uint64_t(threadId) << 32 | uint32_t(nowMs);
}

bool LockHolderMayRun(uint64_t lockName, uint64_t threadCreatedMs, uint64_t nowMs)
{
    const int64_t lockedMs = int64_t(nowMs) + int32_t(uint32_t(lockName) - uint32_t(nowMs));
    return int64_t(threadCreatedMs) <= lockedMs;
}

void WriteTrackSlots(SharedSection* shared, const TrackRecord* track)
{
    WriteNowPlaying(shared, {TextChange::FromTrack, track, false, kStateStopped, {}});
}

void EmptyTrackSlots(SharedSection* shared)
{
    WriteNowPlaying(shared, {TextChange::Empty, nullptr, false, kStateStopped, {}});
}

static const SlotWord* SlotForKey(const SharedNowPlaying* shared, const char* key)
{
    if (strcmp(key, "title") == 0)
        return shared->TitleSlot;
    if (strcmp(key, "artist") == 0)
        return shared->ArtistSlot;
    if (strcmp(key, "album") == 0)
        return shared->AlbumSlot;
    return nullptr;
}

static bool HasZeroByte(uint32_t word)
{
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Copies the slot's text into text, a word at a time, up to its NUL or to byte 255 of the slot,
// whatever the bytes are; returns its length, at most 255. Words past the NUL are not read.
static size_t LoadText(const SlotWord* slot, char* text)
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

// Runs copy while no write overlaps it, retrying while one does; returns the attempts thrown away, which
// is kReadAttempts when no copy could be had.
template <typename Copy>
static int ReadConsistent(const SharedSection* shared, Copy&& copy)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        uint32_t before = shared->ChangeCounter.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            copy();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (shared->ChangeCounter.load(std::memory_order_relaxed) == before)
                return attempt;
        }
        CpuRelax();
    }
    return kReadAttempts;
}

static const char* StateText(const SharedSection* shared, const Liveness& liveness, int* retries)
{
    uint32_t state = kStateStopped;
    StateOwner owner = {};
    auto copy = [&] {
        state = shared->State.load(std::memory_order_relaxed);
        owner.processId = shared->StateOwnerProcess.load(std::memory_order_relaxed);
        owner.created = uint64_t(shared->StateOwnerCreatedHigh.load(std::memory_order_relaxed)) << 32 |
                        shared->StateOwnerCreatedLow.load(std::memory_order_relaxed);
    };
    *retries = ReadConsistent(shared, copy);
    if (*retries == kReadAttempts) {
        // A write that never ends: if its writer has died (a player killed mid-write), the words as
        // they stand are all there will be until the next write. A live writer's state is not guessed at.
        uint64_t writer = shared->WritersLock.load(std::memory_order_acquire);
        if (writer != 0 && liveness.writerRuns(writer))
            return "";
        copy();
    }
    // A player that has gone plays nothing, whatever it last said.
    if (state == kStateStopped || !liveness.ownerRuns(owner))
        return "stopped";
    return state == kStatePlaying ? "playing" : state == kStatePaused ? "paused" : "stopped";
}

int AnswerQueryCountingRetries(const SharedSection* shared, char* data, const Liveness& liveness)
{
    if (!data)
        return 0;
    // Any process that loads the library can write the slots: the answer takes at most 255
    // characters and its NUL, whatever the slot holds.
    char answer[kSlotSize];
    size_t length = 0;
    int retries = 0;
    if (strcmp(data, "state") == 0) {
        const char* state = StateText(shared, liveness, &retries);
        length = strlen(state);
        memcpy(answer, state, length);
    } else if (const SlotWord* slot = SlotForKey(&shared->nowPlaying, data)) {
        retries = ReadConsistent(shared, [&] { length = LoadText(slot, answer); });
        if (retries == kReadAttempts)
            length = 0;
    }
    answer[length] = 0;
    memcpy(data, answer, length + 1);
    return retries;
}

void AnswerQuery(const SharedSection* shared, char* data, const Liveness& liveness)
{
    AnswerQueryCountingRetries(shared, data, liveness);
}
