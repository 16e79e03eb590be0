// What is playing as the reader sees it: the library's answers, and the track shown from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One text as the library answers it. The library carries 8-bit texts unconverted: a player that
// sends UTF-8 (tintplay) and one that sends its ANSI code page are told apart by whether the bytes
// are valid UTF-8. A text that fills the slot (254 bytes) was cut there, and a UTF-8 character the
// cut split is dropped.
constexpr size_t kLibraryTextLimit = 254;
struct LibraryText {
    std::string bytes;  // UTF-8 when utf8, else in the ANSI code page
    bool utf8;
    bool cut;           // the library cut it: shown with an ellipsis
};
LibraryText ReadLibraryText(const std::string& answer);

// Which of the three texts the library cut.
struct CutTexts {
    bool title = false, artist = false, album = false;
};
inline bool operator==(const CutTexts& a, const CutTexts& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album;
}

// What the library answers, before the reader makes sense of it.
struct LibraryAnswers {
    std::wstring title, artist, album;
    std::wstring state;  // "playing", "paused", "stopped"; empty from a library without the key
    CutTexts cut = {};
};

// What is playing as the reader shows it: while stopped, the three texts are empty.
struct ShownTrack {
    std::wstring title, artist, album;
    std::wstring state;  // always one of "playing", "paused", "stopped"
    CutTexts cut = {};   // the texts are whole as read; the files, the line and the page mark these cut
};

inline bool operator==(const ShownTrack& a, const ShownTrack& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state && a.cut == b.cut;
}
inline bool operator==(const LibraryAnswers& a, const LibraryAnswers& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state && a.cut == b.cut;
}

// The texts as the files and the line show them: each one the library cut ends with an ellipsis.
ShownTrack MarkCutTexts(const ShownTrack& now);

// The state the library answers when it knows one; from a library without the key, "stopped"
// exactly when all three texts are empty. A stopped player shows no texts, even those a player
// that has gone left behind.
ShownTrack ResolveShownTrack(const LibraryAnswers& answers);
ShownTrack StoppedTrack();

// Whether a watch looks at the texts and the state this time. A library that answers "changes" (its
// change counter, moved on by every write of the texts or the state) is looked at when that moves, and
// every kFullLookMs all the same: a player that dies leaves the counter still, and its state then reads
// stopped (the library says so within 100 ms of its end). A library without the key (mark empty) is looked at every time.
constexpr uint64_t kFullLookMs = 100;
bool LookAtAnswers(const std::string& mark, const std::string& lastMark, uint64_t sinceLastLookMs);

// The four texts by name: a key, or a --format placeholder.
enum class Field { None, Title, Artist, Album, State };
Field FieldNamed(const std::wstring& name);  // None for any other name
const std::wstring& FieldText(const ShownTrack& track, Field field);
