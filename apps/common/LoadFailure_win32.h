// Why a library did not load, in words that say what to do: the facts of the path gathered from the
// file system and the file's own headers, for ProblemText's rules.
#pragma once

#include <windows.h>

#include <string>

// Why LoadLibrary failed on path with code: where a missing DLL was looked for, a folder, an empty or
// non-program file, a 64-bit DLL.
std::string LibraryLoadFailure(const std::wstring& path, DWORD code);
