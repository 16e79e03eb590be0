// The copies of the library that running players have loaded, from the system's own list of each
// process's modules: for `--dll player`, and for the hint when the copy read is not the player's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "apps/nowplaying/PlayerCopy.h"

struct LoadedCopy {
    DWORD processId;
    std::wstring processName;  // the program's file name, as the system lists it
    std::wstring path;         // the iTunesTintlamp.dll it has loaded
    // What the look (FindPlayersCopies) learnt of the copy, loaded here:
    std::string state;         // what it said of its state
    bool answers;              // it loaded, and has the GetNowPlayingInfo export
    DWORD loadError;           // why it could not be loaded here; ERROR_SUCCESS when it loaded
};

// A process's module snapshot, as CreateToolhelp32Snapshot takes it: INVALID_HANDLE_VALUE and the
// last error on failure. A test hands the finder its own, to answer as a process still loading does.
using ModuleSnapshotProc = HANDLE (*)(DWORD processId);
HANDLE SnapshotModules(DWORD processId);

// Every other process of this session with an iTunesTintlamp.dll loaded, one entry per process. With
// looks, only the modules ScanModulesNow names are looked into, and the copies found before are kept.
std::vector<LoadedCopy> FindLoadedCopies(ModuleSnapshotProc snapshotModules = SnapshotModules, CopyLooks* looks = nullptr);

// The copies players hold, most likely first: the copy whose texts a running process set (the library
// names it) first, then those of the other processes; never one held only by a nowplaying, which reads
// the texts and is never the player. One entry per process. Each copy's file is loaded once to ask it;
// one that is the same file as ours (loaded here already) is asked through ours.
std::vector<LoadedCopy> FindPlayersCopies(CopyLooks* looks = nullptr, HMODULE ours = nullptr);

// --dll player: the copy to read, chosen from what the look learnt, and loaded here. Of the copies that
// answer, the first (most likely) that plays, else the first. Only that one is loaded again; the path is
// its own. Null, with why in words, when no player holds one or none of theirs can be read here.
HMODULE LoadPlayersCopy(std::wstring* path, std::string* problem);

// Whether two paths name one file, however spelt (short names, another drive mapping, a hard link).
bool SameFile(const std::wstring& a, const std::wstring& b);
// The same, with the verdict the looks already had for that pair.
bool SameFile(const std::wstring& a, const std::wstring& b, CopyLooks* looks);
