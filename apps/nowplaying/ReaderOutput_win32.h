// Where nowplaying keeps its files: a file replaced whole, and the folder an overlay reads with its page.
#pragma once

#include <windows.h>

#include <string>

#include "apps/nowplaying/KeptFiles.h"

// The file replaced whole: written beside it, then moved over it, so a reader sees the old bytes or the
// new ones, never a part or an empty file. Blocked: another program held the file open for patienceMs
// (0: one try). A folder or a read-only file is Failed at once.
WriteResult WriteWholeFile(const std::wstring& path, const std::string& bytes, DWORD patienceMs, std::string* error);
// A pass's write of a kept file: replaced whole with the patience the file has earned, and the result
// taken; *error says why it was not written.
KeptOutcome WriteKeptFile(KeptFile* file, const std::string& bytes, bool watching, std::string* error);

// The folder of --output-dir, made if absent, with the overlay page put there if there is none (never
// over one, not even one that appears meanwhile).
bool PrepareOutputDir(const std::wstring& folder, std::string* error);
