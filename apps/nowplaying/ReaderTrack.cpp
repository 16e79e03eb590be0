// The track the reader shows, from what the library answers.
#include "apps/nowplaying/ReaderTrack.h"

namespace {

const struct {
    const wchar_t* name;
    Field field;
} kFields[] = {{L"title", Field::Title}, {L"artist", Field::Artist}, {L"album", Field::Album}, {L"state", Field::State}};

}  // namespace

ShownTrack StoppedTrack()
{
    return {L"", L"", L"", L"stopped"};
}

ShownTrack ResolveShownTrack(const LibraryAnswers& answers)
{
    std::wstring state = answers.state;
    if (state != L"playing" && state != L"paused" && state != L"stopped")
        state = answers.title.empty() && answers.artist.empty() && answers.album.empty() ? L"stopped" : L"playing";
    if (state == L"stopped")
        return StoppedTrack();
    return {answers.title, answers.artist, answers.album, state};
}

Field FieldNamed(const std::wstring& name)
{
    for (const auto& f : kFields)
        if (name == f.name)
            return f.field;
    return Field::None;
}

const std::wstring& FieldText(const ShownTrack& track, Field field)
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
