// The files a reader keeps up to date (--output's, and the --output-dir folder's): what each holds,
// which a pass writes, how long it waits on one another program holds, and what the user is told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/nowplaying/ReaderLine.h"

// How a whole-file replacement went. Blocked: another program held the file open all the time given.
enum class WriteResult { Done, Blocked, Failed };

// What a kept file holds.
enum class KeptText { Line, Title, Artist, Album, State, Json };

// One file kept up to date, and what is known of it.
struct KeptFile {
    std::wstring path;
    KeptText text;
    std::string written;  // the bytes it last got from us
    bool known;           // written holds what the file holds
    bool warned;          // the user was told it is blocked
    bool failed;          // failed for good: no more tries
};

// --output's file, then the folder's (title.txt, artist.txt, album.txt, state.txt, nowplaying.txt,
// nowplaying.json), nothing known of them yet.
std::vector<KeptFile> KeptFilesFor(const ReaderOptions& options);
// The text the file holds of the pass's texts (before its encoding).
const std::string& KeptFileText(KeptText text, const ShownTexts& shown);

// A watch confirms its folder's nowplaying.json every few seconds, so a page can tell when the reader
// has died (killed, crashed) and stop showing its last song: the stamp to write at nowMs, given the last.
constexpr uint64_t kConfirmEveryMs = 3000;
// How old a confirmation a page still trusts, written beside it as "staleAfter": three missed, and a
// second for a slow write.
constexpr uint64_t kStaleAfterMs = 3 * kConfirmEveryMs + 1000;
uint64_t ConfirmedStamp(uint64_t lastMs, uint64_t nowMs);

// Whether a pass writes bytes to the file: it has not failed for good, and is not known to hold them.
bool NeedsWrite(const KeptFile& file, const std::string& bytes);
// How long a write waits on a file another program holds: a second the first time, then one try at each
// pass (a second's wait at every poll would stall the watch for as long as the file is held).
unsigned PatienceMs(const KeptFile& file);

enum class KeptOutcome {
    Written,
    Blocked,         // the first time in a row: the user is told it is tried again at each poll
    StillBlocked,    // already told
    Failed,          // for good: the user is told, and the run fails
};
// What a write's result means for the file. Reading once, a held file is a failure; watching, it is
// tried again at each later pass, for as long as the watch runs (a reader such as OBS may hold a file
// for any time).
KeptOutcome TakeWriteResult(KeptFile* file, WriteResult result, bool watching, const std::string& bytes);

// The temporary file a replacement is written to before it is moved over path: beside it (a move
// within one folder is atomic), and the writing process's own, so two readers keeping one folder never
// write into each other's.
std::wstring TemporaryBeside(const std::wstring& path, unsigned long processId);

// The name of a folder's reader mark in a slot (slot -1: the lock that orders the readers' ends): one
// name for one folder however its path is cased, within this session.
std::wstring FolderReaderMarkName(const std::wstring& fullPath, int slot);
// Drops the files of the --output-dir folder, keeping --output's: what a reader that is not the last of
// its folder still writes when it ends.
void DropFolderFiles(std::vector<KeptFile>* files, const ReaderOptions& options);
