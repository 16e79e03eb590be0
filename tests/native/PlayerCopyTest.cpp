// The player-copy finder's rule for the processes it looks into: only others of our own logon session.
#include <gtest/gtest.h>

#include "apps/nowplaying/PlayerCopy.h"

namespace {

constexpr uint32_t kUs = 4242, kOurSession = 2;

struct ProcessCase {
    const char* name;
    ProcessSeen process;
    bool lookedInto;
};

TEST(PlayerCopyTest, OnlyOtherProcessesOfOurSessionAreLookedInto)
{
    const ProcessCase cases[] = {
        {"a player of our session", {5000, true, kOurSession}, true},
        {"a player of another user's session", {5000, true, 3}, false},
        {"a player of the services' session 0", {5000, true, 0}, false},
        {"a process whose session the system does not tell", {5000, false, kOurSession}, false},
        {"ourselves", {kUs, true, kOurSession}, false},
        {"the idle process", {0, true, kOurSession}, false},
    };
    for (const ProcessCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsOtherProcessOfOurSession(c.process, kUs, kOurSession), c.lookedInto);
    }
}

}  // namespace
