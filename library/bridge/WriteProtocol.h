// One write of the texts and the state into the section: plain logic, no Windows.
#pragma once

#include "host/HostRecords.h"
#include "library/bridge/Section.h"

// One write: the texts (kept, from a track, or emptied) and, if asked, the state, under one write
// number, so a reader never pairs a state from one write with texts from another.
enum class TextChange { Keep, FromTrack, Empty };
struct NowPlayingWrite {
    TextChange texts;
    const TrackRecord* track;  // for FromTrack; texts longer than kMaxTextLength lose their tail
    bool setState;
    PlaybackState state;
    StateOwner owner;  // who sets it
    // For a state set while another process that this says still runs owns it, the write changes
    // nothing. With two players, the one that stops, pauses or resumes is not the one whose track shows.
    bool (*otherOwnerRuns)(const StateOwner& owner) = nullptr;
    // The writer, as the writers' lock names it (never 0), and whether the writer a claim names may still
    // store (null: every one may), so that a claim of one that has gone is taken back.
    uint64_t writer = 1;
    bool (*writerRuns)(uint64_t writer) = nullptr;
};

// One attempt at a write. Writers are meant to be serialised by the caller's lock, but a writer whose
// lock was taken over may go on storing: returns true when this write is what readers now get, whole,
// false when another write overtook it, or a late write moved the counter while this one read what it
// keeps (then the caller writes again). Never waits.
bool WriteNowPlaying(SharedSection* shared, const NowPlayingWrite& write);
