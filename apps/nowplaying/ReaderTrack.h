// What is playing as the reader sees it: the library's answers, and the track shown from them.
#pragma once

#include <cstdint>
#include <string>

// What the library answers, before the reader makes sense of it.
struct LibraryAnswers {
    std::wstring title, artist, album;
    std::wstring state;  // "playing", "paused", "stopped"; empty from a library without the key
};

// What is playing as the reader shows it: while stopped, the three texts are empty.
struct ShownTrack {
    std::wstring title, artist, album;
    std::wstring state;  // always one of "playing", "paused", "stopped"
};

inline bool operator==(const ShownTrack& a, const ShownTrack& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state;
}
inline bool operator==(const LibraryAnswers& a, const LibraryAnswers& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state;
}

// The state the library answers when it knows one; from a library without the key, "stopped"
// exactly when all three texts are empty. A stopped player shows no texts, even those a player
// that has gone left behind.
ShownTrack ResolveShownTrack(const LibraryAnswers& answers);
ShownTrack StoppedTrack();

// Whether a watch looks at the texts and the state this time. A library that answers "changes" (its
// change counter, moved on by every write of the texts or the state) is looked at when that moves, and
// every kFullLookMs all the same: a player that dies leaves the counter still, and its state then reads
// stopped. A library without the key (mark empty) is looked at every time.
constexpr uint64_t kFullLookMs = 250;
bool LookAtAnswers(const std::string& mark, const std::string& lastMark, uint64_t sinceLastLookMs);

// The four texts by name: a key, or a --format placeholder.
enum class Field { None, Title, Artist, Album, State };
Field FieldNamed(const std::wstring& name);  // None for any other name
const std::wstring& FieldText(const ShownTrack& track, Field field);
