// The level colour of a frame, read back as pixels from the window.
#include <vector>

#include "tests/support/PlayerFixture.h"

namespace {

// Checks how the waveform bytes of a frame become two channel levels and those a fill colour. Each
// table row builds a frame from one fill byte per channel, overwrites a few bytes by index,
// renders it into a shown window and compares brush and pixels with the colour of the expected
// levels. A second test checks that missing render data counts as silence.
struct Bytes {
    int index;
    uint8_t value;
};

// A channel's level is the greatest distance from 128 among its bytes, with bytes of 0 left out.
struct LevelCase {
    const char* name;
    uint8_t fill0;  // every byte of channel 0, but for the few below
    std::vector<Bytes> bytes0;
    uint8_t fill1;
    std::vector<Bytes> bytes1;
    int level0, level1;
};

TEST_F(PlayerTest, FrameLevelsGiveTheFillColour)
{
    // "200 and 50" gives 78, since 128 - 50 = 78 beats 200 - 128 = 72. In "0 and 200" the 0 would
    // give 128 if it counted, but the level is 72. In "mixed", channel 0 has 127 and 160 for
    // distances 1 and 32, and channel 1 has 131 for 3.
    const LevelCase cases[] = {
        {"silence", 128, {}, 128, {}, 0, 0},
        {"channel 0 all 255", 255, {}, 128, {}, 127, 0},
        {"channel 1 all 255", 128, {}, 255, {}, 0, 127},
        {"both all 255", 255, {}, 255, {}, 127, 127},
        {"channel 0 all 1", 1, {}, 128, {}, 127, 0},
        {"channel 1 all 1", 128, {}, 1, {}, 0, 127},
        {"all 0 count for nothing", 0, {}, 0, {}, 0, 0},
        {"200 and 50", 128, {{0, 200}, {511, 50}}, 128, {}, 78, 0},
        {"50 and 200 on channel 1", 128, {}, 128, {{3, 50}, {300, 200}}, 0, 78},
        {"0 and 200", 128, {{17, 0}, {511, 200}}, 128, {}, 72, 0},
        {"0 and 200 on channel 1", 128, {}, 128, {{0, 0}, {256, 200}}, 0, 72},
        {"last byte of each channel", 128, {{511, 129}}, 128, {{511, 127}}, 1, 1},
        {"channels kept apart", 128, {{5, 228}}, 128, {{5, 28}}, 100, 100},
        {"mixed", 0, {{9, 127}, {400, 160}}, 131, {{100, 0}}, 32, 3},
    };
    const HostRect area = {0, 0, 240, 320};
    ASSERT_EQ(Show(area), 0);
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderData frame = MakeFrame(c.fill0, c.fill1);
        for (Bytes b : c.bytes0)
            frame.waveform[0][b.index] = b.value;
        for (Bytes b : c.bytes1)
            frame.waveform[1][b.index] = b.value;
        Mark();
        ASSERT_EQ(Render(&frame), 0);
        const COLORREF expected = LevelPixel(c.level0, c.level1);
        EXPECT_EQ(Hex(g_Drawing.brushColour), Hex(expected));
        EXPECT_EQ(Hex(PixelAt(window, 0, 0)), Hex(expected));
        // The last pixel inside the area of 320 by 240, so the fill reaches the far corner.
        EXPECT_EQ(Hex(PixelAt(window, 319, 239)), Hex(expected));
    }
}

TEST_F(PlayerTest, NullRenderDataPaintsBlack)
{
    const HostRect area = {0, 0, 240, 320};
    ASSERT_EQ(Show(area), 0);
    // A loud frame first, so that the black below must come from the null data and not from the
    // zero levels of a new instance.
    RenderData loud = MakeFrame(255, 255);
    ASSERT_EQ(Render(&loud), 0);
    ASSERT_EQ(Hex(PixelAt(window, 10, 10)), Hex(RGB(254, 254, 254)));
    Mark();
    ASSERT_EQ(Render(nullptr), 0);
    EXPECT_EQ(Hex(g_Drawing.brushColour), Hex(RGB(0, 0, 0)));
    EXPECT_EQ(Hex(PixelAt(window, 10, 10)), Hex(RGB(0, 0, 0)));
}

}  // namespace
