// The readers that keep one folder up to date at the same time (an overlay's reader and a second one
// started by hand, say): each holds a named mark of its own for the folder while it runs, so that one
// that ends can tell whether it is the last, and leave the folder to the others if not.
#pragma once

#include <windows.h>

#include <string>

struct FolderReaders {
    std::wstring folder;  // the folder's full path; empty: no folder kept
    HANDLE mark;          // this reader's mark, null when none could be made
    int slot;
};

// Marks this reader as one of the folder's while it runs.
FolderReaders JoinFolderReaders(const std::wstring& folder);
// Takes the mark away; whether this reader was the last of the folder's (so the one to say stopped).
// A reader that could make no mark counts as the last, as a single reader always was.
bool LeaveFolderReaders(FolderReaders* readers);
