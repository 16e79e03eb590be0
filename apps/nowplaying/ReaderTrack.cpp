// The track the reader shows, from what the library answers.
#include "apps/nowplaying/ReaderTrack.h"

#include <utility>

#include "apps/common/TextCodec.h"

namespace {

// FieldNamed searches these rows; Field::None has none, so it can stand for a name that was not
// found.
const struct {
    const wchar_t* name;
    Field field;
} kFields[] = {{L"title", Field::Title}, {L"artist", Field::Artist}, {L"album", Field::Album}, {L"state", Field::State}};

}  // namespace

LibraryText ReadLibraryText(const std::string& answer)
{
    // Length is the only sign of a cut, so a text that exactly fills the limit counts as cut even
    // if it was whole.
    const bool cut = answer.size() >= kLibraryTextLimit;
    if (IsValidUtf8(answer))
        return {answer, true, cut};
    // Cut by the library inside a character: the whole characters before it, if they are UTF-8.
    const size_t whole = cut ? Utf8PrefixLength(answer.data(), answer.size()) : answer.size();
    // An uncut text has whole equal to its size and skips this, so invalid bytes in a short text
    // make it ANSI.
    if (whole < answer.size() && IsValidUtf8(answer.data(), whole))
        return {answer.substr(0, whole), true, cut};
    return {answer, false, cut};
}

ShownTrack MarkCutTexts(const ShownTrack& now)
{
    ShownTrack marked = now;
    // The pointers reach into the copy, so the appends leave now untouched; an empty text stays
    // empty even when flagged.
    for (auto [text, cut] : {std::pair{&marked.title, now.cut.title}, std::pair{&marked.artist, now.cut.artist},
                             std::pair{&marked.album, now.cut.album}})
        if (cut && !text->empty())
            *text += kEllipsis;
    return marked;
}

ShownTrack StoppedTrack()
{
    return {"", "", "", "stopped"};
}

ShownTrack ResolveShownTrack(const ShownTrack& answers)
{
    std::string state = answers.state;
    // An unknown word is treated like an empty state: with a title it becomes "playing", with no
    // texts "stopped". "paused" stands even without texts.
    if (state != "playing" && state != "paused" && state != "stopped")
        state = answers.title.empty() && answers.artist.empty() && answers.album.empty() ? "stopped" : "playing";
    if (state == "stopped")
        return StoppedTrack();
    return {answers.title, answers.artist, answers.album, state, answers.cut};
}

bool LookAtAnswers(const std::string& mark, const std::string& lastMark, uint64_t sinceLastLookMs, bool woken)
{
    return woken || mark.empty() || mark != lastMark || sinceLastLookMs >= kFullLookMs;
}

bool ReadMoment(const LibraryReader& library, std::string before, LibraryMoment* moment)
{
    auto text = [&](const char* key, bool* cut) {
        const LibraryText read = ReadLibraryText(library.ask(key));
        *cut = read.cut;
        return library.text(read);
    };
    const uint64_t start = library.nowMs();
    ShownTrack previous;
    // With before "7" and a pass ending on "8", the pass is discarded and "8" becomes the mark the
    // next one must end on.
    for (bool first = true;; first = false) {
        ShownTrack now;
        now.title = text("title", &now.cut.title);
        now.artist = text("artist", &now.cut.artist);
        now.album = text("album", &now.cut.album);
        now.state = library.text(LibraryText{library.ask("state"), false, false});
        const std::string after = library.ask("changes");
        // Without a mark, first keeps an all-empty first pass from matching the still default
        // previous.
        if (!before.empty() ? before == after : !first && now == previous) {
            *moment = {now, after};
            return true;
        }
        // Checked only after a failed pass, so at least one full pass is made.
        if (library.nowMs() - start >= kMomentPatienceMs)
            return false;
        previous = now;
        before = after;
        library.pause();
    }
}

bool TakeLook(const LibraryReader& library, const std::string& mark, bool woken, Watched* watched)
{
    const uint64_t now = library.nowMs();
    LibraryMoment moment;
    // A failed read leaves watched untouched, so a changed mark or an overdue look triggers
    // another try on the next call.
    if (!LookAtAnswers(mark, watched->mark, now - watched->lookedAtMs, woken) || !ReadMoment(library, mark, &moment))
        return false;
    // Mark and time move on even when the answers are equal; otherwise the same mark would cause a
    // full read on every call.
    watched->mark = moment.mark;
    watched->lookedAtMs = now;
    if (moment.answers == watched->answers)
        return false;
    watched->answers = moment.answers;
    return true;
}

Field FieldNamed(const std::wstring& name)
{
    for (const auto& f : kFields)
        if (name == f.name)
            return f.field;
    return Field::None;
}

// The reference points into track and is valid only as long as track lives. Field::None falls to
// the default and yields the state.
const std::string& FieldText(const ShownTrack& track, Field field)
{
    switch (field) {
    case Field::Title:
        return track.title;
    case Field::Artist:
        return track.artist;
    case Field::Album:
        return track.album;
    default:
        return track.state;
    }
}
