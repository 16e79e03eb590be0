// The visual handler's message table, seen from the player: results, pixels and drawing calls.
#include <vector>

#include "tests/support/PlayerFixture.h"
#include "tests/support/CallMeasured.h"
#include "apps/common/NowPlayingQuery.h"

namespace {

// Sends the visual handler one message at a time and checks the result code, the pixels left in
// the window and the drawing calls made. A test first brings the instance into a known state
// (shown or hidden, playing or stopped, levels set), then calls Mark, then sends the message under
// test; the drawing checks cover what happened since the last Mark. That state stays in the
// instance between messages, so the order of the set-up calls matters, above all in tables whose
// rows share one instance.
constexpr HostRect kArea = {20, 30, 140, 200};  // top, left, bottom, right
// The same rectangle as kArea in the order RECT uses, 170 wide and 120 high; the two must be
// changed together.
constexpr RECT kAreaRect = {30, 20, 200, 140};  // left, top, right, bottom
constexpr COLORREF kBlack = RGB(0, 0, 0);

class HandlerTest : public PlayerTest {
protected:
    // A level is a distance from 128: 255 - 128 = 127 and 200 - 128 = 72.
    RenderData loud = MakeFrame(255, 200);  // levels 127 and 72
    TrackRecord track = MakeTrack("Title", "Artist", "Album");

    // Each code with the record the player would send along.
    int32_t SendCode(uint32_t code)
    {
        // Codes without a case, unknown ones included, go out with no record. A code that needs
        // one must get a case here, or the handler answers -4 for the missing record.
        switch (code) {
        case FourCC("show"):
        case FourCC("swin"):
            return Show(kArea, code);
        case FourCC("vrnd"):
            return Render(&loud);
        case FourCC("vply"):
        case FourCC("ctrk"):
            return SendTrack(code, &track);
        }
        return Send(code);
    }
};

// The codes in before are sent ahead of Mark, so what they paint does not count. The colour is
// read only when paints is true, so the other rows leave it 0.
struct PaintCase {
    const char* name;
    std::vector<uint32_t> before;
    uint32_t code;
    int32_t result;
    bool paints;
    COLORREF colour;
};

TEST_F(HandlerTest, EachMessagePaintsOrNotAsTheTableSays)
{
    const COLORREF level = LevelPixel(127, 72);
    const uint32_t hide = FourCC("hide"), play = FourCC("vply");
    // The idle message "null" paints only while the area is shown and nothing plays, but "vrnd"
    // paints while playing too. "vpau" and "vstp" expect black because they drop the levels: those
    // of the loud frame sent in the set-up would show otherwise.
    const PaintCase cases[] = {
        {"show", {}, FourCC("show"), 0, true, level},
        {"swin", {}, FourCC("swin"), 0, true, level},
        {"vupd", {}, FourCC("vupd"), 0, true, level},
        {"null while stopped", {}, FourCC("null"), 0, true, level},
        {"null while playing", {play}, FourCC("null"), 0, false, 0},
        {"null after hide", {hide}, FourCC("null"), 0, false, 0},
        {"vrnd", {}, FourCC("vrnd"), 0, true, level},
        {"vrnd while playing", {play}, FourCC("vrnd"), 0, true, level},
        {"vrnd after hide", {hide}, FourCC("vrnd"), 0, false, 0},
        {"vupd after hide", {hide}, FourCC("vupd"), 0, false, 0},
        {"vpau", {play}, FourCC("vpau"), 0, true, kBlack},
        {"vstp", {play}, FourCC("vstp"), 0, true, kBlack},
        {"vply", {}, FourCC("vply"), 0, false, 0},
        {"vunp", {}, FourCC("vunp"), 0, false, 0},
        {"ctrk", {}, FourCC("ctrk"), 0, false, 0},
        {"hide", {}, FourCC("hide"), 0, false, 0},
        {"setp", {}, FourCC("setp"), 0, false, 0},
        {"von ", {}, FourCC("von "), 0, false, 0},
        {"voff", {}, FourCC("voff"), 0, false, 0},
        {"vevt", {}, FourCC("vevt"), -4, false, 0},
        {"rvis", {}, FourCC("rvis"), -4, false, 0},
        {"INIT", {}, FourCC("INIT"), -4, false, 0},
        {"zero", {}, 0, -4, false, 0},
        {"all ones", {}, 0xFFFFFFFF, -4, false, 0},
    };
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row first undoes the one before on the shared instance: showing cancels a "hide",
        // "vstp" cancels a "vply". As "vstp" also clears the levels, a render has to follow it.
        ASSERT_EQ(Show(kArea), 0);
        ASSERT_EQ(Render(&loud), 0);
        ASSERT_EQ(Send(FourCC("vstp")), 0);  // not playing, levels zero
        ASSERT_EQ(Render(&loud), 0);         // levels 127 and 72 again
        for (uint32_t code : c.before)
            ASSERT_EQ(SendCode(code), 0);
        Mark();
        EXPECT_EQ(SendCode(c.code), c.result);
        if (c.paints) {
            ExpectOnePaint(c.colour, kAreaRect);
            ExpectArea(kAreaRect, c.colour);
        } else {
            // Two separate proofs: no drawing call was made, and the marker colour still fills the
            // area.
            ExpectNoDrawing();
            ExpectArea(kAreaRect, kMarker);
        }
    }
}

struct PlayingCase {
    const char* name;
    std::vector<uint32_t> sequence;
    bool idleRepaints;
};

TEST_F(HandlerTest, PlayingFlagDecidesWhetherIdleRepaints)
{
    const uint32_t play = FourCC("vply"), pause = FourCC("vpau"), unpause = FourCC("vunp"),
                   stop = FourCC("vstp"), change = FourCC("ctrk"), render = FourCC("vrnd"),
                   hide = FourCC("hide"), show = FourCC("show");
    // Play and unpause set the flag, the latter even with no play before it; pause and stop clear
    // it. Track changes, renders, hiding and showing leave it alone: play, pause, "ctrk" still
    // ends with an idle repaint.
    const PlayingCase cases[] = {
        {"fresh instance", {}, true},
        {"play", {play}, false},
        {"pause", {play, pause}, true},
        {"unpause", {play, pause, unpause}, false},
        {"unpause without play", {unpause}, false},
        {"stop", {play, stop}, true},
        {"track change while paused", {play, pause, change}, true},
        {"track change while playing", {play, change}, false},
        {"render while playing", {play, render}, false},
        {"hide and show while playing", {play, hide, show}, false},
    };
    for (const PlayingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between rows: "unpause" ends playing, and the row after it must start from
        // stopped to show that "vunp" sets the flag by itself.
        ASSERT_EQ(Send(FourCC("vstp")), 0);
        ASSERT_EQ(Show(kArea), 0);
        for (uint32_t code : c.sequence)
            ASSERT_EQ(SendCode(code), 0);
        // Comes after the sequence because pause, stop, render and show paint by themselves; only
        // the idle message may be counted.
        Mark();
        ASSERT_EQ(Send(FourCC("null")), 0);
        EXPECT_EQ(g_Drawing.fillRect, c.idleRepaints ? 1 : 0);
    }
}

TEST_F(HandlerTest, PlayWithoutTrackStillPlays)
{
    ASSERT_EQ(Show(kArea), 0);
    // Here only the track is null, which is accepted; a null record gets -4, as
    // NullInstanceOrRecordIsRefusedWithoutHarm checks. The idle message that follows tells whether
    // the flag was set, since it would paint if stopped.
    ASSERT_EQ(SendTrack(FourCC("vply"), nullptr), 0);
    Mark();
    ASSERT_EQ(Send(FourCC("null")), 0);
    ExpectNoDrawing();
}

TEST_F(HandlerTest, RenderWhileHiddenUpdatesLevelsWithoutDrawing)
{
    ASSERT_EQ(Show(kArea), 0);
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    ASSERT_EQ(Send(FourCC("hide")), 0);
    // 138 - 128 = 10 and 128 - 128 = 0, unlike the zero levels of a new instance, so the colour at
    // the end can only come from this hidden render.
    RenderData quiet = MakeFrame(138, 128);  // levels 10 and 0
    Mark();
    ASSERT_EQ(Render(&quiet), 0);
    ASSERT_EQ(Send(FourCC("null")), 0);
    ExpectNoDrawing();
    // No Mark before this call, so the one paint expected is counted over the hidden render and
    // the idle message as well.
    ASSERT_EQ(Show(kArea), 0);
    ExpectOnePaint(LevelPixel(10, 0), kAreaRect);
    ExpectArea(kAreaRect, LevelPixel(10, 0));
}

TEST_F(HandlerTest, SecondShowPaintsIntoItsOwnRectangle)
{
    const HostRect second = {100, 150, 200, 300};
    const RECT secondRect = {150, 100, 300, 200};
    Mark();
    ASSERT_EQ(Show(kArea), 0);
    ExpectArea(kAreaRect, kBlack);
    Mark();
    ASSERT_EQ(Show(second), 0);
    ExpectOnePaint(kBlack, secondRect);
    ExpectArea(secondRect, kBlack);
    // The point x 40, y 30 lies in the first rectangle but left of and above the second. The two
    // overlap from x 150 to 200 and y 100 to 140, so a point from there would prove nothing.
    EXPECT_EQ(Hex(PixelAt(window, 40, 30)), Hex(kMarker)) << "the first rectangle is not painted again";
    Mark();
    ASSERT_EQ(Send(FourCC("vupd")), 0);
    ExpectOnePaint(kBlack, secondRect);
}

TEST_F(HandlerTest, NegativeCoordinatesAreSignExtended)
{
    // Top -10 and left -20 become RECT{-20, -10, 60, 50}. A 16-bit -10 widened without its sign
    // would be 65526, below the bottom edge, and the rectangle would be empty.
    const HostRect area = {-10, -20, 50, 60};
    Mark();
    ASSERT_EQ(Show(area, FourCC("swin")), 0);
    ExpectOnePaint(kBlack, RECT{-20, -10, 60, 50});
    EXPECT_EQ(Hex(PixelAt(window, 0, 0)), Hex(kBlack));
    // Right and bottom are exclusive: x 59, y 49 is the last pixel painted, while x 60 and y 50
    // keep the marker.
    EXPECT_EQ(Hex(PixelAt(window, 59, 49)), Hex(kBlack));
    EXPECT_EQ(Hex(PixelAt(window, 60, 0)), Hex(kMarker));
    EXPECT_EQ(Hex(PixelAt(window, 0, 50)), Hex(kMarker));
}

TEST_F(HandlerTest, NullWindowHandleDrawsNothing)
{
    for (uint32_t code : {FourCC("show"), FourCC("swin")}) {
        SCOPED_TRACE("code " + Hex(code));
        // Gives the instance a real window first, so the null handle has one to replace; if the
        // old one were kept, the messages below would paint into it.
        ASSERT_EQ(Show(kArea), 0);
        Mark();
        EXPECT_EQ(Show(kArea, code, nullptr), 0);
        EXPECT_EQ(Send(FourCC("vupd")), 0);
        EXPECT_EQ(Render(&loud), 0);
        EXPECT_EQ(Send(FourCC("vstp")), 0);
        ExpectNoDrawing();
        ExpectArea(kAreaRect, kMarker);
    }
}

TEST_F(HandlerTest, InstanceStartsWithoutWindow)
{
    // Calls the handler directly to get a second instance that was never shown, beside the
    // fixture's own.
    HandlerInitRecord init = {};
    ASSERT_EQ(handler(FourCC("init"), &init, nullptr), 0);
    ASSERT_NE(init.context, nullptr);
    EXPECT_NE(init.context, instance) << "each init makes its own instance";
    Mark();
    for (uint32_t code : {FourCC("null"), FourCC("vupd"), FourCC("vpau"), FourCC("vstp")})
        EXPECT_EQ(handler(code, nullptr, init.context), 0) << "code " << Hex(code);
    RenderRecord render = {&loud};
    EXPECT_EQ(handler(FourCC("vrnd"), &render, init.context), 0);
    ExpectNoDrawing();
    // Ends the second instance, which this test made itself.
    EXPECT_EQ(handler(FourCC("clr "), nullptr, init.context), 0);
}

TEST_F(HandlerTest, FailedAllocationLeavesContextUntouched)
{
    uint8_t record[64];
    // A pattern other than zero, so that even a null context written into the record would be
    // noticed.
    memset(record, 0xAB, sizeof record);
    g_FailAllocation = true;
    // EXPECT, not ASSERT: a failed ASSERT would return at once and leave the global allocation
    // failure switched on for later tests.
    EXPECT_EQ(handler(FourCC("init"), record, nullptr), -108);
    g_FailAllocation = false;
    for (size_t i = 0; i < sizeof record; ++i)
        ASSERT_EQ(record[i], 0xAB) << "byte " << i;
}

// A player that goes on after a failed 'init' sends a null instance.
TEST_F(HandlerTest, NullInstanceOrRecordIsRefusedWithoutHarm)
{
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    ASSERT_EQ(Show(kArea), 0);
    WindowRecord shown = {window, kArea};
    RenderRecord render = {&loud};
    // A title unlike the one already published, so a refused "vply" that still stored its track
    // would change the answer to the title query.
    TrackRecord other = MakeTrack("Other", "Other", "Other");
    TrackMessageRecord play = {&other};
    struct NullCase {
        const char* name;
        uint32_t code;
        void* record;
        void* context;
        int32_t result;
    };
    // Rows without an instance carry a valid record where the message takes one, so only the
    // missing instance can cause the -4. "clr " is the exception: with nothing to end, it answers
    // 0.
    const NullCase cases[] = {
        {"show, no instance", FourCC("show"), &shown, nullptr, -4},
        {"swin, no instance", FourCC("swin"), &shown, nullptr, -4},
        {"hide, no instance", FourCC("hide"), nullptr, nullptr, -4},
        {"null, no instance", FourCC("null"), nullptr, nullptr, -4},
        {"vrnd, no instance", FourCC("vrnd"), &render, nullptr, -4},
        {"vupd, no instance", FourCC("vupd"), nullptr, nullptr, -4},
        {"vply, no instance", FourCC("vply"), &play, nullptr, -4},
        {"vstp, no instance", FourCC("vstp"), nullptr, nullptr, -4},
        {"vpau, no instance", FourCC("vpau"), nullptr, nullptr, -4},
        {"vunp, no instance", FourCC("vunp"), nullptr, nullptr, -4},
        {"clr , no instance", FourCC("clr "), nullptr, nullptr, 0},
        {"init, no record", FourCC("init"), nullptr, nullptr, -4},
        {"show, no record", FourCC("show"), nullptr, instance, -4},
        {"swin, no record", FourCC("swin"), nullptr, instance, -4},
        {"vrnd, no record", FourCC("vrnd"), nullptr, instance, -4},
        {"vply, no record", FourCC("vply"), nullptr, instance, -4},
        {"ctrk, no record", FourCC("ctrk"), nullptr, instance, -4},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        EXPECT_EQ(handler(c.code, c.record, c.context), c.result);
        ExpectNoDrawing();
        EXPECT_EQ(QueryNowPlaying(query, "title"), "Title");
    }
    // The instance itself was left as it was: still playing, still shown.
    Mark();
    ASSERT_EQ(Send(FourCC("null")), 0);
    ExpectNoDrawing();
    ASSERT_EQ(Send(FourCC("vupd")), 0);
    // Black because this instance never got a frame; had a refused "vrnd" stored its levels, they
    // would show here.
    ExpectOnePaint(kBlack, kAreaRect);
}

TEST_F(HandlerTest, CallerRemovesTheHandlerArguments)
{
    uint32_t args[] = {FourCC("vupd"), 0, reinterpret_cast<uint32_t>(instance)};
    uint32_t left = 0;
    EXPECT_EQ(CallMeasured(reinterpret_cast<const void*>(handler), 3, args, &left), 0);
    // Three arguments of 4 bytes are still on the stack after the call. A handler that removed
    // them itself would leave 0.
    EXPECT_EQ(left, 12u);
}

}  // namespace
