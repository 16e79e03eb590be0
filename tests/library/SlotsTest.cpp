// The now-playing texts in one process: published by the handler, answered by the query export.
#include <cstring>
#include <string>

#include "tests/support/PlayerFixture.h"
#include "tests/support/CallMeasured.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/TrackText.h"

namespace {

// Sends track records and plain messages to the handler, then checks the title, artist and album
// both as the query export answers them and as raw bytes in the shared section. Play publishes one
// track and ExpectTexts asks for all three texts, so a test alternates the two; the layout tests
// read through slots instead. In the slots looked at here, a length byte comes first, then the
// characters, then a NUL, within 256 bytes: title at offset 0, artist at 256.
class SlotsTest : public PlayerTest {
protected:
    uint8_t* slots = nullptr;  // the shared section as this process sees it

    void SetUp() override
    {
        PlayerTest::SetUp();
        slots = SharedSectionOf(module);
        // A fatal failure here keeps the test body from running, so the tests use slots without a
        // null check.
        ASSERT_NE(slots, nullptr);
    }

    // The ASSERT inside leaves only this helper: the calling test goes on after a failed send.
    void Play(const std::string& title, const std::string& artist, const std::string& album,
              uint32_t code = FourCC("vply"))
    {
        TrackRecord track = MakeTrack(title, artist, album);
        ASSERT_EQ(SendTrack(code, &track), 0);
    }

    void ExpectTexts(const std::string& title, const std::string& artist, const std::string& album)
    {
        EXPECT_EQ(QueryNowPlaying(query, "title"), title);
        EXPECT_EQ(QueryNowPlaying(query, "artist"), artist);
        EXPECT_EQ(QueryNowPlaying(query, "album"), album);
    }
};

TEST_F(SlotsTest, PlayAndTrackChangePublishStopAndNullTrackEmpty)
{
    Play("Blue Monday", "New Order", "Power, Corruption & Lies");
    ExpectTexts("Blue Monday", "New Order", "Power, Corruption & Lies");
    Play("Age of Consent", "New Order", "Power, Corruption & Lies", FourCC("ctrk"));
    ExpectTexts("Age of Consent", "New Order", "Power, Corruption & Lies");
    ASSERT_EQ(Send(FourCC("vstp")), 0);
    ExpectTexts("", "", "");

    // Each clearing message needs texts to clear, so a track is played again before each null
    // record; otherwise the empty answers would prove nothing.
    Play("Ceremony", "New Order", "Substance");
    ASSERT_EQ(SendTrack(FourCC("ctrk"), nullptr), 0);
    ExpectTexts("", "", "");
    Play("Ceremony", "New Order", "Substance");
    ASSERT_EQ(SendTrack(FourCC("vply"), nullptr), 0);
    ExpectTexts("", "", "");

    // Pause and hide, unlike stop, leave the texts in place.
    Play("Temptation", "New Order", "Substance");
    ASSERT_EQ(Send(FourCC("vpau")), 0);
    ASSERT_EQ(Send(FourCC("hide")), 0);
    ExpectTexts("Temptation", "New Order", "Substance");
}

TEST_F(SlotsTest, ShorterTextAfterLongerIsExact)
{
    Play(std::string(200, 'L'), "a long artist name", "an album");
    Play("Short", "", "b");
    ExpectTexts("Short", "", "b");
}

struct LengthCase {
    const char* name;
    int length;  // as the track record's length byte says
    int kept;    // characters answered
};

TEST_F(SlotsTest, TextsAreKeptWholeUpTo254Characters)
{
    const LengthCase cases[] = {
        {"empty", 0, 0}, {"one", 1, 1}, {"200", 200, 200}, {"254", 254, 254}, {"255 is cut", 255, 254},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the slots with long texts first, so the bytes behind a shorter artist have a known
        // earlier value, saved in before.
        Play(std::string(255, 'x'), std::string(255, 'y'), std::string(255, 'z'));
        uint8_t before[768];
        memcpy(before, slots, sizeof before);

        TrackRecord track = MakeTrack("", "", "");
        std::string artist;
        for (int i = 0; i < c.length; ++i)
            artist += char('A' + i % 26);
        SetTrackText(track.artist, artist);
        // Set after SetTrackText, so the record carries exactly the length of the case.
        track.artist[0] = uint8_t(c.length);
        SetTrackText(track.title, "t");
        SetTrackText(track.album, "a");
        ASSERT_EQ(SendTrack(FourCC("ctrk"), &track), 0);

        EXPECT_EQ(QueryNowPlaying(query, "artist"), artist.substr(0, c.kept));
        const uint8_t* slot = slots + 256;
        // At 255 the slot still says 255 although 254 characters are kept: they fill bytes 1 to
        // 254 and the NUL lands on byte 255.
        EXPECT_EQ(slot[0], uint8_t(c.length)) << "the length byte is copied";
        EXPECT_EQ(memcmp(slot + 1, artist.data(), c.kept), 0);
        EXPECT_EQ(slot[1 + c.kept], 0) << "NUL right behind the text";
        EXPECT_EQ(slot[255], 0) << "the last byte stays zero";
        // For length 1 the text is byte 1 and the NUL byte 2, so bytes 3 to 254 must be unchanged;
        // for 254 and 255 the loop has nothing to check.
        for (int i = c.kept + 2; i < 255; ++i)
            ASSERT_EQ(slot[i], before[256 + i]) << "older characters behind the NUL stay, byte " << i;
    }
}

TEST_F(SlotsTest, ZeroByteInsideTextEndsIt)
{
    TrackRecord track = MakeTrack("", "", "");
    // The explicit size 7 carries the zero and "def" along; without it the string would end at
    // "abc".
    SetTrackText(track.title, std::string("abc\0def", 7));
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    EXPECT_EQ(QueryNowPlaying(query, "title"), "abc");
    const uint8_t* slot = slots;
    // Byte 4 is the zero itself, 5 to 7 are where "def" would stand, and 8 is the NUL behind the
    // seven counted characters.
    for (int i = 4; i <= 8; ++i)
        EXPECT_EQ(slot[i], 0) << "zero-filled behind the stop, byte " << i;
}

TEST_F(SlotsTest, KeysMatchExactly)
{
    // All three texts are non-empty, so a key matched too loosely shows up as a non-empty answer.
    Play("T", "A", "L");
    const struct {
        const char* key;
        const char* answer;
    } cases[] = {
        {"title", "T"}, {"artist", "A"}, {"album", "L"},       {"Title", ""},  {"TITLE", ""},
        {"title ", ""}, {" title", ""},  {"titl", ""},         {"titles", ""}, {"Album", ""},
        {"artists", ""}, {"", ""},       {"title\tartist", ""}, {"ALBUM", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QueryNowPlaying(query, c.key), c.answer);
    }
}

TEST_F(SlotsTest, OnlyTheAnswerAndItsNulAreWritten)
{
    Play("Title text", "", "");
    for (const char* key : {"title", "artist", "nonsense-key"}) {
        SCOPED_TRACE(key);
        char buffer[300];
        memset(buffer, 0x5A, sizeof buffer);
        strcpy(buffer, key);
        size_t keyEnd = strlen(key) + 1;
        std::string expected = strcmp(key, "title") == 0 ? "Title text" : "";
        // The buffer carries the key in and the answer out.
        EXPECT_EQ(query(0xDEAD, 0xBEEF, buffer, 1, 2, 3), 3);
        EXPECT_EQ(std::string(buffer), expected);
        // "Title text" takes 11 bytes and covers the whole key; an empty answer takes one, so
        // "nonsense-key" keeps its bytes from the second on.
        size_t written = expected.size() + 1;
        for (size_t i = written; i < sizeof buffer; ++i) {
            uint8_t was = i < keyEnd ? uint8_t(key[i]) : 0x5A;  // the key's tail, then the pattern
            ASSERT_EQ(uint8_t(buffer[i]), was) << "byte " << i << " must be left as it was";
        }
    }
}

TEST_F(SlotsTest, NullDataWritesNothingAndAnswers3)
{
    Play("T", "A", "L");
    // With zeros for the other arguments the result is still 3, so it is not the last argument
    // handed back.
    EXPECT_EQ(query(0, 0, nullptr, 0, 0, 0), 3);
    ExpectTexts("T", "A", "L");
}

TEST_F(SlotsTest, QueryRemovesItsOwn24Bytes)
{
    Play("Stacked", "", "");
    char buffer[256] = "title";
    // Six arguments of 4 bytes make the 24; the cast of the pointer needs a 32-bit build.
    uint32_t args[] = {1, 2, reinterpret_cast<uint32_t>(buffer), 4, 5, 6};
    // Starts non-zero, so the check for 0 passes only if CallMeasured stored its measurement.
    uint32_t left = 0xFFFF;
    EXPECT_EQ(CallMeasured(reinterpret_cast<const void*>(query), 6, args, &left), 3);
    EXPECT_EQ(left, 0u);
    EXPECT_STREQ(buffer, "Stacked");
}

}  // namespace
