// What is playing as the reader sees it: the library's answers, and the track shown from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/iTunesTintlamp.h"

// One text as the library answers it. The library carries 8-bit texts unconverted: a player that
// sends UTF-8 (tintplay) and one that sends its ANSI code page are told apart by whether the bytes
// are valid UTF-8. A text as long as the library stores any (two bytes short of its buffer) was cut
// there, and a UTF-8 character the cut split is dropped.
constexpr size_t kLibraryTextLimit = TINTLAMP_TEXT_LIMIT;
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

// What is playing: the library's answers as read (state may be empty, or a word from a newer library),
// and the track the reader shows from them (ResolveShownTrack: state always one of "playing",
// "paused", "stopped", and while stopped the three texts empty).
// Every text in UTF-8, from the library to every output.
struct ShownTrack {
    std::string title, artist, album;
    std::string state;
    CutTexts cut = {};   // the texts are whole as read; the files, the line and the page mark these cut
};

inline bool operator==(const ShownTrack& a, const ShownTrack& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.state == b.state && a.cut == b.cut;
}

// The ellipsis a text the library cut ends with, in the files, the line and the page.
constexpr char kEllipsis[] = "\xE2\x80\xA6";
// The texts as the files and the line show them: each one the library cut ends with an ellipsis.
ShownTrack MarkCutTexts(const ShownTrack& now);

// The state the library answers when it knows one; from a library without the key, "stopped"
// exactly when all three texts are empty. A stopped player shows no texts, even those a player
// that has gone left behind.
ShownTrack ResolveShownTrack(const ShownTrack& answers);
ShownTrack StoppedTrack();

// Whether a watch looks at the texts and the state this time. After a "wait:N" of the library (woken),
// every time: the wait returns on a write, on the end of the state's owner (a player that dies writes
// nothing) and at its bound, so a dead player shows stopped as soon as the wait sees it end, and nothing
// wakes the watch in between. A library that answers "changes" (its change counter, moved on by every
// write of the texts or the state) but does not wait is looked at when that moves, and every kFullLookMs
// all the same: its state reads stopped within TINTLAMP_STOPPED_WITHIN_MS of its owner's end. A library
// without the key (mark empty) is looked at every time.
constexpr uint64_t kFullLookMs = TINTLAMP_STOPPED_WITHIN_MS;
// How often a watch that reads stopped looks for a player's other copy of the library (a scan of every
// process's modules): said once, when it finds one that plays.
constexpr uint64_t kCopyLookEveryMs = 5000;
bool LookAtAnswers(const std::string& mark, const std::string& lastMark, uint64_t sinceLastLookMs, bool woken);

// The library as the reader reads it: the answer to a key, a text as the reader holds it, the clock, and
// a short pause between two tries.
struct LibraryReader {
    std::function<std::string(const std::string& key)> ask;
    std::function<std::string(const LibraryText& text)> text;  // as UTF-8
    std::function<uint64_t()> nowMs;
    std::function<void()> pause;
};

// The answers of one moment: "changes" is the same before and after the reads of the four keys, so a
// track change between two of them cannot pair one track's title with the next one's artist. before is
// "changes" as just read (by the wait on it, say); from a library without the key ("") two passes in a
// row must agree. Read again while it moves, for at most kMomentPatienceMs: false when it never held
// still that long (a writer that never rests), and the caller keeps the last answers it had.
constexpr uint64_t kMomentPatienceMs = 250;
struct LibraryMoment {
    ShownTrack answers;  // as the library answered them
    std::string mark;    // "changes" around them; "" from a library without the key
};
bool ReadMoment(const LibraryReader& library, std::string before, LibraryMoment* moment);

// What a watch knows of the library: the answers of the last moment read, and when.
struct Watched {
    ShownTrack answers;
    std::string mark;
    uint64_t lookedAtMs = 0;
};
// Looks at the library if LookAtAnswers says to, mark being "changes" as just read (woken: by the end of
// a "wait:N"): true when the answers differ from those watched, which then become them. One query when
// nothing changed and the look is not due.
bool TakeLook(const LibraryReader& library, const std::string& mark, bool woken, Watched* watched);

// The four texts by name: a key, or a --format placeholder.
enum class Field { None, Title, Artist, Album, State };
Field FieldNamed(const std::wstring& name);  // None for any other name
const std::string& FieldText(const ShownTrack& track, Field field);
