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

// The looks for a player's copy look into a process's modules once if it ran at the first look, at its
// first kNewProcessScans looks if it started since, and never again once they held a copy.
TEST(PlayerCopyTest, LooksIntoOnlyTheModulesThatMayHaveChanged)
{
    const auto scanned = [](CopyLooks* looks, std::vector<ProcessLooks> listed) {
        CarryProcessLooks(looks, std::move(listed));
        std::vector<uint32_t> ids;
        for (ProcessLooks& process : looks->processes)
            if (ScanModulesNow(process)) {
                ids.push_back(process.processId);
                ++process.scans;
            }
        return ids;
    };
    CopyLooks looks = {};
    EXPECT_EQ(scanned(&looks, {{10, L"explorer.exe", 0, {}}, {11, L"tintplay.exe", 0, {}}}), (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(scanned(&looks, {{10, L"explorer.exe", 0, {}}, {11, L"tintplay.exe", 0, {}}}), std::vector<uint32_t>{});
    for (int look = 0; look < kNewProcessScans; ++look)
        EXPECT_EQ(scanned(&looks, {{10, L"explorer.exe", 0, {}}, {12, L"iTunes.exe", 0, {}}}), std::vector<uint32_t>{12}) << look;
    EXPECT_EQ(scanned(&looks, {{10, L"explorer.exe", 0, {}}, {12, L"iTunes.exe", 0, {}}}), std::vector<uint32_t>{});
    // An id given to another program is a new process; one that held a copy keeps it without a look.
    looks.processes[0].copyPath = L"C:\\iTunesTintlamp.dll";
    EXPECT_EQ(scanned(&looks, {{10, L"explorer.exe", 0, {}}, {12, L"tintplay.exe", 0, {}}}), std::vector<uint32_t>{12});
    EXPECT_EQ(looks.processes[0].copyPath, L"C:\\iTunesTintlamp.dll");
    EXPECT_EQ(looks.processes[1].copyPath, L"");
}

}  // namespace
