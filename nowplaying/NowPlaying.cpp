// Writing the track texts into the slots and answering the query from them.
#include "NowPlaying.h"

#include <cstring>

static void CopyField(uint8_t* slot, const uint8_t* field)
{
    // A 255-character text would need its NUL one past the slot: it is cut to 254.
    size_t n = field[0] <= kMaxTextLength ? field[0] : kMaxTextLength;
    // The length byte and n characters, stopping at a zero byte and zero-filling behind it.
    size_t i = 0;
    for (; i <= n && field[i]; ++i)
        slot[i] = field[i];
    for (; i <= n + 1; ++i)
        slot[i] = 0;
}

void PublishTrack(SharedNowPlaying* shared, const TrackRecord* track)
{
    CopyField(shared->TitleSlot, track->title);
    CopyField(shared->ArtistSlot, track->artist);
    CopyField(shared->AlbumSlot, track->album);
}

void ClearTrack(SharedNowPlaying* shared)
{
    shared->TitleSlot[1] = 0;
    shared->ArtistSlot[1] = 0;
    shared->AlbumSlot[1] = 0;
}

static const uint8_t* SlotForKey(const SharedNowPlaying* shared, const char* key)
{
    if (strcmp(key, "title") == 0)
        return shared->TitleSlot;
    if (strcmp(key, "artist") == 0)
        return shared->ArtistSlot;
    if (strcmp(key, "album") == 0)
        return shared->AlbumSlot;
    return nullptr;
}

void AnswerQuery(const SharedNowPlaying* shared, char* data)
{
    if (!data)
        return;
    char answer[kSlotSize] = {};
    if (const uint8_t* slot = SlotForKey(shared, data))
        memcpy(answer, slot + 1, strnlen(reinterpret_cast<const char*>(slot + 1), kSlotSize - 1));
    strcpy(data, answer);
}
