// Which processes the player-copy finder looks into.
#include "apps/nowplaying/PlayerCopy.h"

#include <utility>

bool IsOtherProcessOfOurSession(const ProcessSeen& process, uint32_t ourProcessId, uint32_t ourSessionId)
{
    return process.processId != ourProcessId && process.processId != 0 && process.sessionKnown &&
           process.sessionId == ourSessionId;
}

void CarryProcessLooks(CopyLooks* looks, std::vector<ProcessLooks> listed)
{
    for (ProcessLooks& now : listed) {
        now.scans = looks->looked ? 0 : kNewProcessScans - 1;  // one look for what already ran
        now.copyPath.clear();
        for (const ProcessLooks& before : looks->processes)
            if (before.processId == now.processId && before.name == now.name)
                now = before;
    }
    looks->processes = std::move(listed);
    looks->looked = true;
}

bool ScanModulesNow(const ProcessLooks& process)
{
    return process.copyPath.empty() && process.scans < kNewProcessScans;
}
