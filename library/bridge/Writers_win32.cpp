// The player's writes of the now-playing texts and state: copied from the player's record, under the
// writers' lock, written again when overtaken, then the listeners woken.
#include "library/bridge/Writers_win32.h"

#include <windows.h>

#include <cstring>

#include "library/bridge/ChangeWait_win32.h"
#include "library/bridge/Owner_win32.h"
#include "library/bridge/Section_win32.h"
#include "library/bridge/WriteProtocol.h"
#include "library/bridge/WritersLock.h"
#include "library/bridge/WritersLock_win32.h"

// A writer that keeps being overtaken writes again, up to this many times: only writers stalled past the
// bound again and again, or a process that writes the section at random, overtake anyone.
constexpr int kWriteAttempts = 1000;

static void WriteLocked(NowPlayingWrite write)
{
    // Nothing inside the lock reads the player's memory: the three texts are copied first (and nothing
    // else of the record), so a bad pointer faults before the lock is taken.
    TrackRecord copy;
    if (write.texts == TextChange::FromTrack) {
        memset(&copy, 0, sizeof copy);
        memcpy(copy.title, write.track->title, sizeof copy.title);
        memcpy(copy.artist, write.track->artist, sizeof copy.artist);
        memcpy(copy.album, write.track->album, sizeof copy.album);
        write.track = &copy;
    }
    if (write.setState)
        write.owner = ThisProcess();
    write.writerRuns = WriterRuns;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const uint64_t me = WritersLockName(GetCurrentThreadId(), NowMilliseconds());
        const uint32_t ticket = LockWriters(me);
        write.writer = me;
        const bool whole = WriteNowPlaying(&g_SharedSection, write);
        UnlockWriters(me, ticket);  // taken over: we store nothing more in this write
        if (whole)
            break;
    }
    WakeListeners(&g_SharedSection);
}

void PublishTrack(const TrackRecord* track)
{
    WriteLocked({TextChange::FromTrack, track, false, kStateStopped, {}});
}

void ClearTrack()
{
    WriteLocked({TextChange::Empty, nullptr, false, kStateStopped, {}});
}

void UpdateNowPlaying(const TrackRecord* track, bool changeTexts, PlaybackState state)
{
    // A stop, a pause or a resume leaves another running player's track and state showing: the section
    // holds one track, the last one announced, and that player still plays it.
    WriteLocked({changeTexts ? (track ? TextChange::FromTrack : TextChange::Empty) : TextChange::Keep, track, true,
                 state, {}, state == kStateStopped || !changeTexts ? OwnerRunsNow : nullptr});
}
