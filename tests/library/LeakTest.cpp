// A player's whole lifetime, a thousand times over: nothing is left behind.
#include <atomic>
#include <cstdio>
#include <string>

#include "tests/support/PlayerFixture.h"
#include "apps/common/LibraryFile_win32.h"

#include <psapi.h>

namespace {

// Load, register, play, end and unload, a thousand times: nothing is left behind.
TEST(LeakTest, ThousandPlayerLifetimesLeaveNoHandleOrMemoryBehind)
{
    ASSERT_EQ(GetModuleHandleW(kLibraryFileName), nullptr) << "this test loads and unloads the library itself";
    TrackRecord track = MakeTrack("Cycle", "Cycle", "Cycle");
    TrackMessageRecord play = {&track};
    auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            HMODULE module = LoadTintlamp();
            ASSERT_NE(module, nullptr);
            void* context = nullptr;
            VisualHandler handler = StartVisual(module, &context);
            ASSERT_NE(handler, nullptr);
            ASSERT_EQ(handler(FourCC("vply"), &play, context), 0);
            ASSERT_EQ(handler(FourCC("vpau"), nullptr, context), 0);
            ASSERT_EQ(handler(FourCC("clr "), nullptr, context), 0);
            ASSERT_EQ(FindPluginEntry(module)(FourCC("clr "), nullptr), 0);
            FreeLibrary(module);
        }
    };
    struct Usage {
        DWORD handles;
        uintptr_t nextHandle;  // the value a new handle gets: the lowest free slot, so any leak moves it up
        SIZE_T privateBytes;
    };
    auto usage = [] {
        Usage u = {};
        GetProcessHandleCount(GetCurrentProcess(), &u.handles);  // 0 where the system does not count
        HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        u.nextHandle = reinterpret_cast<uintptr_t>(probe);
        CloseHandle(probe);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        u.privateBytes = memory.PagefileUsage;
        return u;
    };
    cycle(20);  // the system's own first-use allocations
    Usage before = usage();
    cycle(1000);
    Usage after = usage();
    printf("after 1000 cycles: handles %lu -> %lu, next handle 0x%lx -> 0x%lx, private bytes %lu -> %lu\n",
           before.handles, after.handles, static_cast<unsigned long>(before.nextHandle),
           static_cast<unsigned long>(after.nextHandle), static_cast<unsigned long>(before.privateBytes),
           static_cast<unsigned long>(after.privateBytes));
    EXPECT_LE(after.handles, before.handles);
    EXPECT_LE(after.nextHandle, before.nextHandle);
    EXPECT_LE(after.privateBytes, before.privateBytes + 64 * 1024);
}

}  // namespace
