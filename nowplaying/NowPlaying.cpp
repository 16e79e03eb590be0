// Writing the track texts into the slots and answering the query from them.
//
// The slots and the counter form a sequence lock across processes. A writer makes the counter odd,
// issues a release fence, stores the slot words (relaxed), and stores the next even value with
// release. A reader loads the counter with acquire, loads the words (relaxed), issues an acquire
// fence and loads the counter again: if a word it read came from a write, that write's release
// fence synchronises with the reader's acquire fence, so the second load sees at least the odd
// value that began the write and the copy is thrown away. A copy is kept only when the counter was
// even and unchanged around it.
#include "nowplaying/NowPlaying.h"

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

static uint32_t BeginWrite(std::atomic<uint32_t>& counter)
{
    uint32_t now = counter.load(std::memory_order_relaxed);
    // An odd value was left by a writer that died mid-write: the next odd value takes over from it.
    uint32_t writing = now % 2 ? now + 2 : now + 1;
    counter.store(writing, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return writing;
}

static void EndWrite(std::atomic<uint32_t>& counter, uint32_t writing)
{
    counter.store(writing + 1, std::memory_order_release);
}

void WriteTrackSlots(SharedSection* shared, const TrackRecord* track)
{
    SlotWord* slots[] = {shared->nowPlaying.TitleSlot, shared->nowPlaying.ArtistSlot, shared->nowPlaying.AlbumSlot};
    const uint8_t* fields[] = {track->title, track->artist, track->album};
    uint8_t images[3][kSlotSize];
    size_t changed[3];
    for (int i = 0; i < 3; ++i) {
        LoadSlot(slots[i], images[i]);
        changed[i] = CopyField(images[i], fields[i]);
    }
    uint32_t writing = BeginWrite(shared->ChangeCounter);
    for (int i = 0; i < 3; ++i)
        StoreSlot(slots[i], images[i], changed[i]);
    EndWrite(shared->ChangeCounter, writing);
}

void EmptyTrackSlots(SharedSection* shared)
{
    uint32_t writing = BeginWrite(shared->ChangeCounter);
    // Byte 1 of a slot lies in its first word: only that word changes.
    for (SlotWord* slot : {shared->nowPlaying.TitleSlot, shared->nowPlaying.ArtistSlot, shared->nowPlaying.AlbumSlot}) {
        uint32_t word = slot[0].load(std::memory_order_relaxed);
        uint8_t bytes[4];
        memcpy(bytes, &word, 4);
        bytes[1] = 0;
        memcpy(&word, bytes, 4);
        slot[0].store(word, std::memory_order_relaxed);
    }
    EndWrite(shared->ChangeCounter, writing);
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

// Copies the slot's text, retrying while a write overlaps; returns the attempts thrown away, which
// is kReadAttempts when no copy could be had.
static int ReadText(const SharedSection* shared, const SlotWord* slot, char* text, size_t* length)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        uint32_t before = shared->ChangeCounter.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            *length = LoadText(slot, text);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (shared->ChangeCounter.load(std::memory_order_relaxed) == before)
                return attempt;
        }
        CpuRelax();
    }
    *length = 0;
    return kReadAttempts;
}

int AnswerQueryCountingRetries(const SharedSection* shared, char* data)
{
    if (!data)
        return 0;
    // Any process that loads the library can write the slots: the answer takes at most 255
    // characters and its NUL, whatever the slot holds.
    char answer[kSlotSize];
    size_t length = 0;
    int retries = 0;
    if (const SlotWord* slot = SlotForKey(&shared->nowPlaying, data))
        retries = ReadText(shared, slot, answer, &length);
    answer[length] = 0;
    memcpy(data, answer, length + 1);
    return retries;
}

void AnswerQuery(const SharedSection* shared, char* data)
{
    AnswerQueryCountingRetries(shared, data);
}
