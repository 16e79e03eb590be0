// Which processes the player-copy finder looks into, without Windows: the rule its process walk applies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One process of the system's list, as the finder sees it.
struct ProcessSeen {
    uint32_t processId;
    bool sessionKnown;   // whether the system told its logon session
    uint32_t sessionId;  // that session, when known
};

// Another process than ours (nor the system's idle process, 0), of our own logon session: a player of
// another user's session is not the one this user's overlay reads. One whose session the system does not
// tell us is passed over.
bool IsOtherProcessOfOurSession(const ProcessSeen& process, uint32_t ourProcessId, uint32_t ourSessionId);

// What the looks for a player's copy remember of each process listed, so that a look every few seconds
// looks into only what may have changed: a program loads the library as it starts, so the modules of a
// process already running at the first look are looked into then, those of one started since at its first
// kNewProcessScans looks, and none again once they held a copy (its path is kept and asked again).
constexpr int kNewProcessScans = 6;
struct ProcessLooks {
    uint32_t processId;
    std::wstring name;      // the program's file name, as the system lists it
    int scans;              // the looks that looked into its modules
    std::wstring copyPath;  // the copy they held; empty while none was found
};
// Whether two paths name one file, as the system answered for that pair.
struct FileVerdict {
    std::wstring a, b;
    bool same;
};
struct CopyLooks {
    bool looked;  // a first look was taken
    std::vector<ProcessLooks> processes;
    std::vector<FileVerdict> sameFiles;  // kept while a process listed holds one of the pair
};
// The memory for this look: the processes listed now (id and name), each with what the last look knew
// of it (the same id and name), else new; those no longer listed are forgotten, and so are the verdicts
// on paths that none of those carried over holds.
void CarryProcessLooks(CopyLooks* looks, std::vector<ProcessLooks> listed);
// Whether this look looks into the process's modules.
bool ScanModulesNow(const ProcessLooks& process);

// The verdict a look already had on whether a and b name one file (either way round), or null. A file
// a process holds loaded cannot be replaced; one put in the place of a file no longer held (a player
// gone, another started since) is asked about afresh.
const FileVerdict* KnownSameFile(const CopyLooks& looks, const std::wstring& a, const std::wstring& b);
void RememberSameFile(CopyLooks* looks, const std::wstring& a, const std::wstring& b, bool same);
