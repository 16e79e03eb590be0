// How the kept files are brought up to date, without the file calls.
#include "apps/nowplaying/KeptFiles.h"

namespace {

// Keeps the state of each output file from one pass to the next. NeedsWrite decides from it
// whether a pass writes, PatienceMs how long that write may wait, and TakeWriteResult stores the
// outcome in the flags both read next time. A failed file stays failed, while a blocked one
// recovers at its first successful write.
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
    // A file not known is written even when the bytes match: written is only what it once held.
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
        // Ends the run of blocks, so a later one is told again and gets the full wait once more.
        file->warned = false;
        return KeptOutcome::Written;
    case WriteResult::Blocked: {
        const bool told = file->warned;
        file->warned = true;
        // The holder may have changed the file, so UpdateOutputs reads it again at the next pass
        // before comparing.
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

// With a last stamp of 1000, a call at 3999 still returns 1000 and one at 4000 returns 4000.
uint64_t ConfirmedStamp(uint64_t lastMs, uint64_t nowMs)
{
    // A clock set back is a reason to confirm too: a stamp from the future would never go stale.
    return nowMs < lastMs || nowMs - lastMs >= kConfirmEveryMs ? nowMs : lastMs;
}

std::wstring FolderReaderMarkName(const std::wstring& fullPath, int slot)
{
    // Named objects take no backslashes, and a path may be longer than a name: a hash of the path as
    // Windows compares it (case folded, no trailing separator).
    std::wstring path = fullPath;
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        // Folded before it is hashed, so c:/music and C:\MUSIC give one name.
        if (c == L'/')
            c = L'\\';
        if (c >= L'a' && c <= L'z')
            c = wchar_t(c - L'a' + L'A');
        hash = (hash ^ uint64_t(c)) * 1099511628211ull;
    }
    wchar_t hex[17];
    // Highest digit first, shifting by 60 down to 0; leading zeros stay, so the hash always takes
    // 16 digits.
    for (int i = 0; i < 16; ++i)
        hex[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 15];
    hex[16] = 0;
    return std::wstring(L"Local\\iTunesTintlamp-folder-") + hex + (slot < 0 ? L"-end" : L"-" + std::to_wstring(slot));
}

void DropFolderFiles(std::vector<KeptFile>* files, const ReaderOptions& options)
{
    if (options.outputDir.empty())
        return;
    const size_t own = options.outputPath.empty() ? 0 : 1;  // KeptFilesFor puts --output's first
    // With --output set, seven files shrink to one; without it, six shrink to none.
    if (files->size() > own)
        files->resize(own);
}
