// How the kept files are brought up to date, without the file calls.
#include "apps/nowplaying/KeptFiles.h"

namespace {

constexpr unsigned kFirstPatienceMs = 1000;

const struct {
    const wchar_t* name;
    KeptText text;
} kFolderFiles[] = {{L"title.txt", KeptText::Title},     {L"artist.txt", KeptText::Artist},
                    {L"album.txt", KeptText::Album},     {L"state.txt", KeptText::State},
                    {L"nowplaying.txt", KeptText::Line}, {L"nowplaying.json", KeptText::Json}};

}  // namespace

std::vector<KeptFile> KeptFilesFor(const ReaderOptions& options)
{
    std::vector<KeptFile> files;
    if (!options.outputPath.empty())
        files.push_back({options.outputPath, KeptText::Line, "", false, false, false});
    if (!options.outputDir.empty())
        for (const auto& file : kFolderFiles)
            files.push_back({options.outputDir + L"\\" + file.name, file.text, "", false, false, false});
    return files;
}

const std::string& KeptFileText(KeptText text, const ShownTexts& shown)
{
    switch (text) {
    case KeptText::Line:
        return shown.line;
    case KeptText::Title:
        return shown.title;
    case KeptText::Artist:
        return shown.artist;
    case KeptText::Album:
        return shown.album;
    case KeptText::State:
        return shown.state;
    case KeptText::Json:
        break;
    }
    return shown.keptJson;
}

bool NeedsWrite(const KeptFile& file, const std::string& bytes)
{
    return !file.failed && !(file.known && file.written == bytes);
}

unsigned PatienceMs(const KeptFile& file)
{
    return file.warned ? 0 : kFirstPatienceMs;
}

KeptOutcome TakeWriteResult(KeptFile* file, WriteResult result, bool watching, const std::string& bytes)
{
    if (result == WriteResult::Blocked && !watching)
        result = WriteResult::Failed;
    switch (result) {
    case WriteResult::Done:
        file->written = bytes;
        file->known = true;
        file->warned = false;
        return KeptOutcome::Written;
    case WriteResult::Blocked: {
        const bool told = file->warned;
        file->warned = true;
        file->known = false;
        return told ? KeptOutcome::StillBlocked : KeptOutcome::Blocked;
    }
    case WriteResult::Failed:
        break;
    }
    file->failed = true;
    return KeptOutcome::Failed;
}

std::wstring TemporaryBeside(const std::wstring& path, unsigned long processId)
{
    return path + L".tmp" + std::to_wstring(processId);
}

uint64_t ConfirmedStamp(uint64_t lastMs, uint64_t nowMs)
{
    // A clock set back is a reason to confirm too: a stamp from the future would never go stale.
    return nowMs < lastMs || nowMs - lastMs >= kConfirmEveryMs ? nowMs : lastMs;
}
