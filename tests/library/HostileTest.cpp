// Callers that mean harm or make mistakes: unknown codes, odd track records, odd keys, a writer
// that died mid-write and slots that another process filled with garbage.
#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/PlayerFixture.h"
#include "harness/SlotRule.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/TrackText.h"
#include "library/bridge/SharedNowPlaying.h"

namespace {

class HostileTest : public SectionTest {
protected:
    std::atomic<uint32_t>& Counter() { return *reinterpret_cast<std::atomic<uint32_t>*>(section + kChangeCounterOffset); }
};

bool InHandlerTable(uint32_t code)
{
    for (uint32_t known : {FourCC("init"), FourCC("clr "), FourCC("show"), FourCC("swin"), FourCC("hide"),
                           FourCC("null"), FourCC("vrnd"), FourCC("vupd"), FourCC("vply"), FourCC("ctrk"),
                           FourCC("vstp"), FourCC("vpau"), FourCC("vunp"), FourCC("setp"), FourCC("von "),
                           FourCC("voff")}) {
        if (code == known)
            return true;
    }
    return false;
}

TEST_F(HostileTest, EveryUnknownCodeIsRefusedAndChangesNothing)
{
    const HostRect area = {10, 10, 60, 110};
    ASSERT_EQ(Show(area), 0);
    RenderData frame = MakeFrame(200, 150);  // levels 72 and 22
    ASSERT_EQ(Render(&frame), 0);
    TrackRecord track = MakeTrack("Kept", "Kept too", "Also kept");
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    uint8_t slotsBefore[sizeof(SharedSection)];
    memcpy(slotsBefore, section, sizeof slotsBefore);
    uint8_t record[64];
    memset(record, 0xCC, sizeof record);
    g_Drawing = {};

    // Every code of four printable ASCII characters.
    uint32_t refused = 0, wrong = 0, firstWrong = 0;
    for (uint32_t a = 0x20; a < 0x7F; ++a)
        for (uint32_t b = 0x20; b < 0x7F; ++b)
            for (uint32_t c = 0x20; c < 0x7F; ++c)
                for (uint32_t d = 0x20; d < 0x7F; ++d) {
                    uint32_t code = a << 24 | b << 16 | c << 8 | d;
                    if (InHandlerTable(code))
                        continue;
                    if (handler(code, record, instance) == -4) {
                        ++refused;
                    } else if (wrong++ == 0) {
                        firstWrong = code;
                    }
                }
    EXPECT_EQ(wrong, 0u) << "first code not refused: 0x" << std::hex << firstWrong;
    EXPECT_EQ(refused, 95u * 95 * 95 * 95 - 16);
    ExpectNoDrawing();
    for (uint8_t byte : record)
        ASSERT_EQ(byte, 0xCC) << "the record is not written";
    EXPECT_EQ(memcmp(section, slotsBefore, sizeof slotsBefore), 0) << "no byte of the section is touched";

    // The instance is as it was: shown, playing, same levels.
    Mark();
    ASSERT_EQ(Send(FourCC("null")), 0);
    ExpectNoDrawing();
    ASSERT_EQ(Send(FourCC("vupd")), 0);
    ExpectOnePaint(LevelPixel(72, 22), RECT{10, 10, 110, 60});
}

TEST_F(HostileTest, EveryLengthByteKeepsEverySlotTerminatedInside)
{
    for (int zeroAt : {0, 1, 2, 3, 100}) {  // 0: no zero byte inside the text
        for (int length = 0; length < 256; ++length) {
            SCOPED_TRACE("length " + std::to_string(length) + ", zero at " + std::to_string(zeroAt));
            // Old, longer texts first, so stale bytes behind each NUL are visible.
            TrackRecord longer = MakeTrack(std::string(255, 'o'), std::string(255, 'p'), std::string(255, 'q'));
            ASSERT_EQ(SendTrack(FourCC("ctrk"), &longer), 0);

            TrackRecord track;
            memset(&track, 0x7E, sizeof track);  // no zero anywhere, not even after the length
            track.title[0] = track.artist[0] = track.album[0] = uint8_t(length);
            if (zeroAt)
                track.artist[zeroAt] = 0;
            uint8_t expected[kChangeCounterOffset];
            memcpy(expected, section, sizeof expected);
            ExpectedSlot(expected, track.title);
            ExpectedSlot(expected + 256, track.artist);
            ExpectedSlot(expected + 512, track.album);

            ASSERT_EQ(SendTrack(FourCC("ctrk"), &track), 0);
            for (int i = 0; i < int(kChangeCounterOffset); ++i)
                ASSERT_EQ(section[i], expected[i]) << "section byte " << i;
            for (int slot = 0; slot < 3; ++slot)
                ASSERT_EQ(section[slot * 256 + 255], 0) << "slot " << slot << " ends in a NUL";
            const size_t kept = length < 254 ? length : 254;
            EXPECT_EQ(QueryNowPlaying(query, "title").size(), kept);
            EXPECT_EQ(QueryNowPlaying(query, "artist").size(), zeroAt && size_t(zeroAt) <= kept ? size_t(zeroAt - 1) : kept);
        }
    }
}

TEST_F(HostileTest, StrangeKeysAnswerEmpty)
{
    TrackRecord track = MakeTrack("T", "A", "L");
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    std::string huge(4096, 't');
    const struct {
        const char* name;
        std::string key;
    } cases[] = {
        {"prefix", "titl"},
        {"extension", "titles"},
        {"capital", "Album"},
        {"trailing blank", "album "},
        {"leading blank", " artist"},
        {"upper case", "ARTIST"},
        {"artist prefix", "art"},
        {"4 KiB key", huge},
        {"4 KiB key starting title", "title" + huge},
        {"non-ASCII", "t\xEDtle"},
        {"high bytes", "\xFF\xFE\x80\x81"},
        {"title with a high byte", "title\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.key + '\0' + std::string(300, '\x5A');
        EXPECT_EQ(query(0, 0, &buffer[0], 0, 0, 0), 3);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer.substr(1), c.key.substr(1) + '\0' + std::string(300, '\x5A')) << "only the NUL is written";
    }
}

// A writer that died after pointing readers at the spare and before it was done with the slots: readers
// go on answering the whole track from the spare, at their first try, and the next write repairs.
TEST_F(HostileTest, WriterKilledMidWriteLeavesReadersTheLastWholeTrack)
{
    TrackRecord track = MakeTrackRecord("Before", "Before artist", "Before album");
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    Counter().store(Counter().load() | 1);  // as left by a writer that died halfway
    memset(section + 1, 'H', 100);           // and its stores into the slots

    const auto* shared = reinterpret_cast<const SharedSection*>(section);
    ASSERT_NE(shared, nullptr);
    int thrownAway = 0;
    for (int i = 0; i < 300; ++i) {
        static const char* const keys[] = {"title", "artist", "album"};
        char buffer[300];
        memset(buffer, 0x5A, sizeof buffer);
        strcpy(buffer, keys[i % 3]);
        ASSERT_EQ(query(0, 0, buffer, 0, 0, 0), 3);
        ASSERT_STREQ(buffer, i % 3 == 0 ? "Before" : i % 3 == 1 ? "Before artist" : "Before album");
        strcpy(buffer, keys[i % 3]);
        thrownAway += AnswerQueryCountingRetries(shared, buffer, kEveryOwnerRuns);
    }
    EXPECT_EQ(thrownAway, 0) << "every read had a whole copy at its first try: none spins on the counter";
    EXPECT_EQ(QueryNowPlaying(query, "state"), "playing");

    TrackRecord next = MakeTrack(std::string(200, 'N'), "Next artist", "Next album");
    ASSERT_EQ(SendTrack(FourCC("ctrk"), &next), 0);
    EXPECT_EQ(CopyOfCounter(Counter().load()), 0u) << "the next write repairs the counter";
    EXPECT_EQ(QueryNowPlaying(query, "title"), std::string(200, 'N'));
    EXPECT_EQ(QueryNowPlaying(query, "artist"), "Next artist");
    EXPECT_EQ(QueryNowPlaying(query, "album"), "Next album");
}

// Bytes another process put into a slot: never answered unless a check value vouches for them, and then
// cut to 255 characters and terminated, whatever they are.
TEST_F(HostileTest, GarbageInASlotIsAnsweredTerminated)
{
    TrackRecord track = MakeTrackRecord("T", "A", "L");
    ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    memset(section + 256, 'G', 256);  // the artist slot, as another process might leave it
    auto& checks = *reinterpret_cast<std::atomic<uint32_t>(*)[kChecks]>(section + offsetof(SharedSection, slotsState) +
                                                                         offsetof(CopyState, Checks));
    const std::string garbage(255, 'G');
    const uint32_t write = WriteOfCounter(Counter().load());
    for (bool vouched : {false, true}) {
        SCOPED_TRACE(vouched ? "with a check value that vouches for the bytes" : "as they stand");
        if (vouched)
            checks[kCheckArtist].store(CheckValue(garbage.data(), garbage.size(), write, kCheckArtist));
        char buffer[400];
        memset(buffer, 0x5A, sizeof buffer);
        strcpy(buffer, "artist");
        EXPECT_EQ(query(0, 0, buffer, 0, 0, 0), 3);
        EXPECT_EQ(std::string(buffer), vouched ? garbage : "A") << "else the spare's whole text";
        for (size_t i = 256; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x5A) << "byte " << i;
    }
    EXPECT_EQ(QueryNowPlaying(query, "title"), "T");
}

}  // namespace
