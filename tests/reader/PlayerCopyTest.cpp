// Finding the players' copies while a process's module list is still being built: each try after a
// refusal comes after a pause, not back to back. The system calls are this program's own imports,
// replaced for the test, so the order of what happened is what is checked.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "apps/nowplaying/PlayerCopy_win32.h"
#include "harness/ImageSections.h"

namespace {

struct Call {
    bool snapshot;  // a module snapshot, else a pause
    DWORD value;    // the process asked, or the pause's milliseconds
};
std::vector<Call> s_Calls;
decltype(&CreateToolhelp32Snapshot) s_RealSnapshot;
decltype(&Sleep) s_RealSleep;

HANDLE WINAPI StillBuilding(DWORD flags, DWORD processId)
{
    if (!(flags & TH32CS_SNAPMODULE))
        return s_RealSnapshot(flags, processId);
    s_Calls.push_back({true, processId});
    SetLastError(ERROR_BAD_LENGTH);
    return INVALID_HANDLE_VALUE;
}

void WINAPI CountedSleep(DWORD ms)
{
    s_Calls.push_back({false, ms});
    s_RealSleep(ms);
}

}  // namespace

TEST(PlayerCopy, AModuleListStillBeingBuiltIsAskedAgainAfterAPause)
{
    HMODULE self = GetModuleHandleW(nullptr);
    s_RealSnapshot = reinterpret_cast<decltype(s_RealSnapshot)>(
        PatchImport(self, "kernel32.dll", "CreateToolhelp32Snapshot", reinterpret_cast<void*>(StillBuilding)));
    ASSERT_NE(s_RealSnapshot, nullptr);
    s_RealSleep = reinterpret_cast<decltype(s_RealSleep)>(
        PatchImport(self, "kernel32.dll", "Sleep", reinterpret_cast<void*>(CountedSleep)));
    ASSERT_NE(s_RealSleep, nullptr);
    s_Calls.clear();
    const std::vector<LoadedCopy> copies = FindLoadedCopies();
    PatchImport(self, "kernel32.dll", "CreateToolhelp32Snapshot", reinterpret_cast<void*>(s_RealSnapshot));
    PatchImport(self, "kernel32.dll", "Sleep", reinterpret_cast<void*>(s_RealSleep));

    EXPECT_TRUE(copies.empty()) << "no module list was ever given";
    ASSERT_FALSE(s_Calls.empty()) << "no process of this session was looked into (Wine's services are some)";
    // Every try of a process after its first comes after a pause of some length.
    int snapshots = 0, backToBack = 0, pausedRetries = 0;
    for (size_t i = 0; i < s_Calls.size(); ++i) {
        if (!s_Calls[i].snapshot)
            continue;
        ++snapshots;
        if (i == 0)
            continue;
        const Call& before = s_Calls[i - 1];
        if (before.snapshot && before.value == s_Calls[i].value)
            ++backToBack;
        if (!before.snapshot && before.value > 0)
            ++pausedRetries;
    }
    printf("%d module snapshots refused: %d tries back to back, %d after a pause\n", snapshots, backToBack,
           pausedRetries);
    EXPECT_EQ(backToBack, 0);
    EXPECT_GT(pausedRetries, 0);
}
