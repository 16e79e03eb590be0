// A test that plays the player: the library loaded and registered, one handler instance, one window.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/ImportHooks.h"
#include "tests/support/TestWindow.h"
#include "tests/support/Hex.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/WinText.h"
#include "library/levels/Levels.h"

constexpr COLORREF kMarker = RGB(0x12, 0x34, 0x56);  // painted by the test before each message

inline RenderData MakeFrame(uint8_t channel0, uint8_t channel1)
{
    RenderData frame;
    memset(&frame, 0, sizeof frame);
    frame.waveformChannels = 2;
    memset(frame.waveform[0], channel0, kWaveformSamples);
    memset(frame.waveform[1], channel1, kWaveformSamples);
    memset(frame.spectrum, 0xFF, sizeof frame.spectrum);  // must not count
    return frame;
}

// The colour a pair of levels gives, as the pixels must read back: the level logic's own, which its
// native tests hold to the rule, so these tests see the painting and not a second statement of it.
inline COLORREF LevelPixel(int level0, int level1)
{
    const uint8_t levels[2] = {uint8_t(level0), uint8_t(level1)};
    return LevelColour(levels);
}

class PlayerTest : public testing::Test {
protected:
    HMODULE module = nullptr;
    iTunesPluginMainProc entry = nullptr;
    GetNowPlayingInfoProc query = nullptr;
    VisualHandler handler = nullptr;
    void* instance = nullptr;
    HWND window = nullptr;

    void SetUp() override
    {
        module = LoadTintlamp();
        ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << SystemMessage(GetLastError());
        HookLibraryImports(module);
        entry = FindPluginEntry(module);
        query = FindNowPlayingQuery(module);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(query, nullptr);
        g_Registration = {};
        g_CallbackResult = 0;
        ASSERT_EQ(CallEntryInit(entry, 0xC0C0A), 0);
        RegistrationRecord registration;
        std::string error;
        ASSERT_TRUE(AcceptRegistration(g_Registration.code, g_Registration.bytes, &registration, &error)) << error;
        handler = registration.handler;
        ASSERT_EQ(CreateVisualInstance(handler, &instance), kResultDone);
        ASSERT_NE(instance, nullptr);
        window = CreateTestWindow(320, 240);
        ASSERT_NE(window, nullptr);
        g_Drawing = {};
    }

    void TearDown() override
    {
        if (handler && instance)
            handler(FourCC("clr "), nullptr, instance);
        if (entry)
            entry(FourCC("clr "), nullptr);
        if (window)
            DestroyWindow(window);
        if (module)
            FreeLibrary(module);
    }

    int32_t Send(uint32_t code, void* record = nullptr) { return handler(code, record, instance); }

    int32_t Show(HostRect rect, uint32_t code = FourCC("show"), HWND target = reinterpret_cast<HWND>(-1))
    {
        WindowRecord record = {target == reinterpret_cast<HWND>(-1) ? window : target, rect};
        return Send(code, &record);
    }

    int32_t Render(const RenderData* data)
    {
        RenderRecord record = {data};
        return Send(FourCC("vrnd"), &record);
    }

    int32_t SendTrack(uint32_t code, const TrackRecord* track)
    {
        TrackMessageRecord record = {track};
        return Send(code, &record);
    }

    // Marker everywhere, drawing counts cleared: what follows shows exactly what the next message drew.
    void Mark()
    {
        FillMarker(window, kMarker);
        g_Drawing = {};
    }

    // One paint, with every call paired and the expected colour and rectangle.
    void ExpectOnePaint(COLORREF colour, RECT rect)
    {
        EXPECT_EQ(g_Drawing.getDC, 1);
        EXPECT_EQ(g_Drawing.releaseDC, 1);
        EXPECT_EQ(g_Drawing.createBrush, 1);
        EXPECT_EQ(g_Drawing.deleteObject, 1);
        EXPECT_EQ(g_Drawing.fillRect, 1);
        EXPECT_EQ(g_Drawing.dcWindow, window);
        EXPECT_EQ(g_Drawing.releasedWindow, window);
        EXPECT_EQ(g_Drawing.releasedDC, g_Drawing.dc);
        EXPECT_EQ(g_Drawing.filledDC, g_Drawing.dc);
        EXPECT_EQ(Hex(g_Drawing.brushColour), Hex(colour));
        EXPECT_EQ(g_Drawing.filledBrush, g_Drawing.brush);
        EXPECT_EQ(reinterpret_cast<HBRUSH>(g_Drawing.deletedObject), g_Drawing.brush);
        EXPECT_EQ(g_Drawing.filled.left, rect.left);
        EXPECT_EQ(g_Drawing.filled.top, rect.top);
        EXPECT_EQ(g_Drawing.filled.right, rect.right);
        EXPECT_EQ(g_Drawing.filled.bottom, rect.bottom);
    }

    void ExpectNoDrawing()
    {
        EXPECT_EQ(g_Drawing.getDC + g_Drawing.releaseDC + g_Drawing.createBrush + g_Drawing.deleteObject +
                      g_Drawing.fillRect,
                  0)
            << "GetDC " << g_Drawing.getDC << ", ReleaseDC " << g_Drawing.releaseDC << ", CreateSolidBrush "
            << g_Drawing.createBrush << ", DeleteObject " << g_Drawing.deleteObject << ", FillRect "
            << g_Drawing.fillRect;
    }

    // Pixels at the edges of the rectangle read inside, those just outside read the marker.
    void ExpectArea(RECT rect, COLORREF inside)
    {
        const POINT in[] = {{rect.left, rect.top}, {rect.right - 1, rect.bottom - 1},
                            {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}};
        const POINT out[] = {{rect.left - 1, rect.top}, {rect.right, rect.top}, {rect.left, rect.top - 1},
                             {rect.left, rect.bottom}, {rect.right, rect.bottom}};
        for (POINT p : in)
            EXPECT_EQ(Hex(PixelAt(window, p.x, p.y)), Hex(inside)) << "inside at " << p.x << "," << p.y;
        for (POINT p : out) {
            if (p.x >= 0 && p.y >= 0) {
                EXPECT_EQ(Hex(PixelAt(window, p.x, p.y)), Hex(kMarker)) << "outside at " << p.x << "," << p.y;
            }
        }
    }
};

// A player whose shared section the test reads as this process maps it.
class SectionTest : public PlayerTest {
protected:
    uint8_t* section = nullptr;

    void SetUp() override
    {
        PlayerTest::SetUp();
        section = SharedSectionOf(module);
        ASSERT_NE(section, nullptr);
    }
};
