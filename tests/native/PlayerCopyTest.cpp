// The player-copy finder's rule for the processes it looks into: only others of our own logon session.
#include <gtest/gtest.h>

#include "apps/nowplaying/PlayerCopy.h"

namespace {

constexpr uint32_t kUs = 4242, kOurSession = 2;

// A process as the system lists it, before any look knows it.
ProcessLooks Listed(uint32_t processId, const wchar_t* name)
{
    return {processId, name, 0, {}};
}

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

// Whether two paths name one file is asked once per pair, either way round, while a process holds one
// of them: a path no process carried over holds may have a new file in its place by now.
TEST(PlayerCopyTest, KeepsASameFileVerdictWhileAProcessHoldsThePath)
{
    const std::wstring ours = L"C:\\build\\iTunesTintlamp.dll", players = L"C:\\Plug-ins\\iTunesTintlamp.dll",
                       other = L"D:\\iTunesTintlamp.dll";
    CopyLooks looks = {};
    CarryProcessLooks(&looks, {Listed(10, L"iTunes.exe"), Listed(11, L"tintplay.exe")});
    looks.processes[0].copyPath = players;
    looks.processes[1].copyPath = other;
    RememberSameFile(&looks, players, ours, false);
    RememberSameFile(&looks, other, ours, true);
    struct Case {
        const char* name;
        std::wstring a, b;
        const FileVerdict* expected;
    };
    const Case cases[] = {
        {"the pair asked", players, ours, &looks.sameFiles[0]},
        {"the pair the other way round", ours, players, &looks.sameFiles[0]},
        {"another pair", other, ours, &looks.sameFiles[1]},
        {"a pair never asked", players, other, nullptr},
        {"one path of a pair", players, players, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KnownSameFile(looks, c.a, c.b), c.expected);
    }
    ASSERT_NE(KnownSameFile(looks, ours, other), nullptr);
    EXPECT_TRUE(KnownSameFile(looks, ours, other)->same);
    EXPECT_FALSE(KnownSameFile(looks, ours, players)->same);

    // The player gone and another started since with the same path: asked afresh, once it is scanned.
    CarryProcessLooks(&looks, {Listed(11, L"tintplay.exe"), Listed(14, L"iTunes.exe")});
    looks.processes[1].copyPath = players;
    EXPECT_EQ(KnownSameFile(looks, players, ours), nullptr);
    ASSERT_NE(KnownSameFile(looks, other, ours), nullptr) << "still held by tintplay.exe";
    EXPECT_TRUE(KnownSameFile(looks, other, ours)->same);
}

}  // namespace
