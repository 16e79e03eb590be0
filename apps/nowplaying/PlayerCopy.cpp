// Which processes the player-copy finder looks into.
#include "apps/nowplaying/PlayerCopy.h"

#include <algorithm>
#include <utility>

// Carries what earlier looks learnt into the next one. CarryProcessLooks merges the fresh process
// list into CopyLooks, and ScanModulesNow then tells from a merged entry whether its modules are
// still to be read. The merge has to come first in a look, as it sets the scan counts that test
// reads. Counting a scan and storing a path found are left to the caller, who writes both into the
// entries.
bool IsOtherProcessOfOurSession(const ProcessSeen& process, uint32_t ourProcessId, uint32_t ourSessionId)
{
    return process.processId != ourProcessId && process.processId != 0 && process.sessionKnown &&
           process.sessionId == ourSessionId;
}

void CarryProcessLooks(CopyLooks* looks, std::vector<ProcessLooks> listed)
{
    for (ProcessLooks& now : listed) {
        // With kNewProcessScans at 6, an entry of the first look starts at 5 and has one scan
        // left; a process first seen later starts at 0 and has six.
        now.scans = looks->looked ? 0 : kNewProcessScans - 1;  // one look for what already ran
        now.copyPath.clear();
        for (const ProcessLooks& before : looks->processes)
            if (before.processId == now.processId && before.name == now.name)
                now = before;
    }
    looks->processes = std::move(listed);
    looks->looked = true;
    // Searches the new list, so it has to run after the move above; otherwise paths of ended
    // processes would keep their verdicts.
    const auto held = [&](const std::wstring& path) {
        return std::any_of(looks->processes.begin(), looks->processes.end(),
                           [&](const ProcessLooks& process) { return process.copyPath == path; });
    };
    looks->sameFiles.erase(std::remove_if(looks->sameFiles.begin(), looks->sameFiles.end(),
                                          [&](const FileVerdict& verdict) { return !held(verdict.a) && !held(verdict.b); }),
                           looks->sameFiles.end());
}

bool ScanModulesNow(const ProcessLooks& process)
{
    return process.copyPath.empty() && process.scans < kNewProcessScans;
}

const FileVerdict* KnownSameFile(const CopyLooks& looks, const std::wstring& a, const std::wstring& b)
{
    for (const FileVerdict& verdict : looks.sameFiles)
        if ((verdict.a == a && verdict.b == b) || (verdict.a == b && verdict.b == a))
            return &verdict;
    return nullptr;
}

void RememberSameFile(CopyLooks* looks, const std::wstring& a, const std::wstring& b, bool same)
{
    if (!KnownSameFile(*looks, a, b))
        looks->sameFiles.push_back({a, b, same});
}
