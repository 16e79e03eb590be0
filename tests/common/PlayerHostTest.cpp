// The player's side of the handshake on broken plug-ins: each failure in words, and the entry ended
// with its 'clr ' whenever its 'init' succeeded, before the library is unloaded.
#include <gtest/gtest.h>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/WinText.h"
#include "tests/support/LibraryUnderTest.h"

TEST(PlayerHost, AFailedStartEndsAnEntryWhoseInitSucceeded)
{
    struct Case {
        const char* fake;
        const char* error;
        int entryClears;
    } cases[] = {
        {"fake_handlerfails.dll", "the visual handler's 'init' failed with -108 (out of memory)", 1},
        {"fake_silent.dll", " did not register a visualizer", 1},
        {"fake_failing.dll", "iTunesPluginMain('init') failed with -50 (a parameter was wrong)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fake);
        const std::wstring path = WideFromUtf8(TestDirectory() + c.fake);
        // Our own reference keeps the fake mapped past the host's FreeLibrary, so its count can be read.
        HMODULE kept = LoadLibraryW(path.c_str());
        ASSERT_NE(kept, nullptr) << SystemMessage(GetLastError());
        auto entryClears = FindExport<int(__cdecl*)()>(kept, "FakeEntryClears");
        ASSERT_NE(entryClears, nullptr);
        const int before = entryClears();
        PlayerHost host;
        std::string error;
        EXPECT_FALSE(StartPlugin(path, &host, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(host.module, nullptr);
        EXPECT_EQ(entryClears() - before, c.entryClears);
        FreeLibrary(kept);
    }
}
