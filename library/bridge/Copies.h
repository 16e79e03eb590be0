// Reading one copy of the texts and the state: the copy's parts, its texts and state as stored, and
// which copy of the write the counter names checks out.
#pragma once

#include "library/bridge/Section.h"

// One of the copies: three slots and the state beside them.
struct Copy {
    SlotWord* slots[3];
    CopyState* state;
};
Copy CopyOf(SharedSection* shared, size_t index);

// The words of the state as a reader checks them.
struct StateWords {
    uint32_t words[4];  // state, owner's id, owner's creation time low and high
};
StateWords StateOf(PlaybackState state, const StateOwner& owner);
StateOwner OwnerOf(const StateWords& state);

// Copies the slot's text into text, a word at a time, up to its NUL or to byte 255 of the slot,
// whatever the bytes are; returns its length, at most 255. Words past the NUL are not read.
size_t LoadText(const SlotWord* slot, char* text);
StateWords LoadState(const CopyState* state);

// How often a reader tries again when the copy the counter names does not check out although the counter
// did not move (bytes no write vouched for: another process wrote them) before it gives the empty text. A
// counter that moves is followed for as long as it moves, up to kReadFollows times.
constexpr int kReadAttempts = 64;
constexpr int kReadFollows = 1 << 20;

// What the reads below found: the write the counter named, and whether a copy of it checked out.
struct Found {
    uint32_t write;
    int thrownAway;  // copies that did not check out
    bool whole;
};

// One text (key 0 to 2) or the state of the write the counter names, from the copy it names or else from
// the others, following the counter while it moves; with fixed set, only the write that counter value
// names is tried. Counter 0 is a section nobody wrote: nothing is read. What did not check out reads as
// the empty text, or zeros.
Found ReadText(const SharedSection* shared, size_t key, const uint32_t* fixed, char* text, size_t* length);
Found ReadState(const SharedSection* shared, const uint32_t* fixed, StateWords* state);
