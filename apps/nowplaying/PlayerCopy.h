// Which processes the player-copy finder looks into, without Windows: the rule its process walk applies.
#pragma once

#include <cstdint>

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
