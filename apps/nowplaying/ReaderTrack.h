// What is playing as the reader sees it: the library's answers, and the track shown from them.
#pragma once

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

// The four texts by name: a key, or a --format placeholder.
enum class Field { None, Title, Artist, Album, State };
Field FieldNamed(const std::wstring& name);  // None for any other name
const std::wstring& FieldText(const ShownTrack& track, Field field);
