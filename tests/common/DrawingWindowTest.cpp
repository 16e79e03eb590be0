// The harness's drawing window when the system refuses it: no window, and the refusal's own error left
// for the caller to report (never a later call's).
#include <gtest/gtest.h>

#include "harness/DrawingWindow.h"

namespace {

constexpr DWORD kRefusal = ERROR_NOT_ENOUGH_MEMORY;  // the error the hook leaves as the refusal's cause

LRESULT CALLBACK RefuseWindows(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        SetLastError(kRefusal);
        return 1;  // the window is not created
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TEST(DrawingWindow, ARefusedWindowIsNullWithTheRefusalsError)
{
    HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    SetLastError(ERROR_SUCCESS);
    HWND window = CreateDrawingWindow(64, 64, L"refused");
    const DWORD error = GetLastError();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(error, kRefusal);

    // The class stays registered: the next window, with nothing refusing it, is made.
    window = CreateDrawingWindow(64, 64, L"allowed");
    EXPECT_NE(window, nullptr);
    DestroyWindow(window);
}
