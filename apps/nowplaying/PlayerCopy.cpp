// Which processes the player-copy finder looks into.
#include "apps/nowplaying/PlayerCopy.h"

bool IsOtherProcessOfOurSession(const ProcessSeen& process, uint32_t ourProcessId, uint32_t ourSessionId)
{
    return process.processId != ourProcessId && process.processId != 0 && process.sessionKnown &&
           process.sessionId == ourSessionId;
}
