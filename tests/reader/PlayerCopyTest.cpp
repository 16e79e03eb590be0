// Finding the players' copies while a process's module list is still being built: each try after a
// refusal comes after a pause, not back to back; and --dll player's choice, which loads no copy more than
// it must. The system calls are this program's own imports, replaced for the test, so what happened, and
// in what order, is what is checked.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/WinText.h"
#include "apps/nowplaying/PlayerCopy_win32.h"
#include "harness/ChildProcess.h"
#include "harness/ImageSections.h"
#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"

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

std::vector<std::wstring> s_Loads;  // the files LoadLibraryW was asked for, in order
decltype(&LoadLibraryW) s_RealLoad;

HMODULE WINAPI CountedLoad(const wchar_t* path)
{
    s_Loads.push_back(path);
    return s_RealLoad(path);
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

// The look asks each copy all that the choice needs: a copy is loaded here once to be asked, and only the
// chosen one again, to be read. Two players hold copies of their own that play nothing (either may be
// chosen), a third a file of the library's name without its export.
TEST(PlayerCopy, DllPlayerLoadsEachCopyOnceToAskItAndOnlyTheChosenOneAgain)
{
    const struct {
        std::string path;
        const char* from;
    } held[] = {
        {FreshFolder("copy-once-a") + "\\iTunesTintlamp.dll", "iTunesTintlamp.dll"},
        {FreshFolder("copy-once-b") + "\\iTunesTintlamp.dll", "iTunesTintlamp.dll"},
        {FreshFolder("copy-once-impostor") + "\\iTunesTintlamp.dll", "fake_silent.dll"},
    };
    std::vector<ChildProcess> holders;
    for (const auto& h : held) {
        ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + h.from).c_str(), WideFromUtf8(h.path).c_str(), FALSE)) << h.path;
        holders.push_back(StartSelf("--child-hold-library " + Quote(h.path)));
        ASSERT_EQ(ReadChildLine(&holders.back(), 10000), "loaded") << h.path;
    }

    HMODULE self = GetModuleHandleW(nullptr);
    s_RealLoad = reinterpret_cast<decltype(s_RealLoad)>(
        PatchImport(self, "kernel32.dll", "LoadLibraryW", reinterpret_cast<void*>(CountedLoad)));
    ASSERT_NE(s_RealLoad, nullptr);
    s_Loads.clear();
    std::wstring path;
    std::string problem;
    HMODULE module = LoadPlayersCopy(&path, &problem);
    PatchImport(self, "kernel32.dll", "LoadLibraryW", reinterpret_cast<void*>(s_RealLoad));

    ASSERT_NE(module, nullptr) << problem;
    EXPECT_TRUE(SameFile(path, WideFromUtf8(held[0].path)) || SameFile(path, WideFromUtf8(held[1].path)))
        << Utf8FromWide(path);
    EXPECT_EQ(QueryNowPlaying(FindNowPlayingQuery(module), "state"), "stopped") << "the copy returned is loaded and answers";
    for (const auto& h : held) {
        SCOPED_TRACE(h.path);
        int loads = 0;
        for (const std::wstring& loaded : s_Loads)
            loads += SameFile(loaded, WideFromUtf8(h.path));
        const bool chosen = SameFile(path, WideFromUtf8(h.path));
        printf("%s: loaded %d times%s\n", h.path.c_str(), loads, chosen ? " (chosen)" : "");
        EXPECT_EQ(loads, chosen ? 2 : 1);
    }
    FreeLibrary(module);
    for (ChildProcess& holder : holders)
        EndChild(&holder);
    for (const auto& h : held)
        RemoveFolder(h.path.substr(0, h.path.rfind('\\')));
}
