// Unicode end to end: titles beyond any code page played by tintplay and read back exactly by nowplaying
// in every encoding; a player's ANSI record still read right; a text the library cut, marked as cut.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/PlayerFixture.h"
#include "harness/TestFiles.h"
#include "harness/ChildProcess.h"
#include "tests/support/Programs.h"
#include "apps/common/TrackText.h"

namespace {

// A JSON string as the ANSI encoding writes it: every UTF-16 unit past 0x7E as \uXXXX.
std::string AsciiJson(const std::string& utf8)
{
    std::string out;
    for (wchar_t c : WideFromUtf8(utf8)) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
        out += c > 0x7E ? std::string(escaped) : std::string(1, char(c));
    }
    return out;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string kEllipsis = "\xE2\x80\xA6";

class UnicodeTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        Send(FourCC("vstp"));
    }

    // Plays a track whose title record holds these bytes as they stand.
    int32_t PlayTitleRecord(const std::string& record, const char* artist)
    {
        TrackRecord track = MakeTrack("", artist, "");
        SetTrackText(track.title, record);
        return SendTrack(FourCC("vply"), &track);
    }
};

// The records a player sends, byte for byte: UTF-8 (tintplay's), the ANSI code page (an older player's),
// and texts longer than a slot, whose first 255 bytes the record holds.
TEST_F(UnicodeTest, EachRecordIsReadInTheEncodingItWasSentIn)
{
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI bytes below are those of code page 1252";
    const std::string yoru = "\xE5\xA4\x9C", fire = "\xF0\x9F\x94\xA5";  // 夜, 🔥
    const struct {
        const char* name;
        std::string record;  // the title as the record carries it (at most 255 bytes)
        std::string title;   // what title.txt and the line show, UTF-8
        std::string json;    // the title in the JSON, and whether it says "cut"
        bool cut;
    } cases[] = {
        {"UTF-8 Japanese", "\xE5\xA4\x9C\xE3\x81\xAE\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96",
         "\xE5\xA4\x9C\xE3\x81\xAE\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96",
         "\xE5\xA4\x9C\xE3\x81\xAE\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96", false},
        {"cp1252 from an older player", "J\xE4vla Caf\xE9", "J\xC3\xA4vla Caf\xC3\xA9", "J\xC3\xA4vla Caf\xC3\xA9", false},
        {"cp1252 ending in a byte that starts a UTF-8 sequence", "Caf\xE9", "Caf\xC3\xA9", "Caf\xC3\xA9", false},
        {"85 CJK characters: the library keeps 254 bytes, the split one is dropped", Repeat(yoru, 85),
         Repeat(yoru, 84) + kEllipsis, Repeat(yoru, 84), true},
        {"64 emoji: 255 bytes end inside the 64th", Repeat(fire, 64).substr(0, 255), Repeat(fire, 63) + kEllipsis,
         Repeat(fire, 63), true},
        {"254 bytes of ASCII fill the slot: taken as cut", std::string(254, 'x'), std::string(254, 'x') + kEllipsis,
         std::string(254, 'x'), true},
        {"253 bytes are whole", std::string(253, 'y'), std::string(253, 'y'), std::string(253, 'y'), false},
    };
    const std::string dir = FreshFolder("unicode-records");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(PlayTitleRecord(c.record, "Band"), 0);
        EXPECT_EQ(ReadNowPlaying("title").output, c.title + "\r\n");
        EXPECT_EQ(ReadNowPlaying("--format \"{title} / {artist}\"").output, c.title + " / Band\r\n");
        EXPECT_EQ(ReadNowPlaying("--json").output, "{\"title\": \"" + c.json + "\", \"artist\": \"Band\", \"album\": \"\", "
                                        "\"state\": \"playing\"" + (c.cut ? ", \"cut\": [\"title\"]" : "") + "}\r\n");
        ASSERT_EQ(ReadNowPlaying("--output-dir " + Quote(dir)).exitCode, 0u);
        EXPECT_EQ(ReadBytes(dir + "\\title.txt"), c.title);
    }
    RemoveFolder(dir);
}

// In the ANSI encoding what the code page lacks is written as the "?" the warning promises, never as a
// look-alike: a fullwidth quote in a title must not reach a script as the ASCII one.
TEST_F(UnicodeTest, WhatTheAnsiCodePageLacksIsWrittenAsAQuestionMark)
{
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI bytes below are those of code page 1252";
    const std::string a = "\xC4\x81", quote = "\xEF\xBC\x82", yoru = "\xE5\xA4\x9C";  // ā, ＂, 夜
    const struct {
        const char* name;
        std::string title, bytes, lost;
    } cases[] = {
        {"a letter with a look-alike", "Caf\xC3\xA9 " + a, "Caf\xE9 ?", a},
        {"fullwidth quotes", quote + "Live" + quote, "?Live?", quote},
        {"no look-alike at all", yoru + " and " + a, "? and ?", yoru + " " + a},
    };
    const std::string dir = FreshFolder("unicode-ansi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(PlayTitleRecord(c.title, ""), 0);
        const SplitRun file = ReadNowPlaying("title --output " + Quote(dir + "\\ansi.txt") + " --encoding ansi");
        EXPECT_EQ(ReadBytes(dir + "\\ansi.txt"), c.bytes);
        EXPECT_EQ(file.errors, "nowplaying: the ANSI code page (1252) cannot hold " + c.lost + ": written as ? in " + dir +
                                   "\\ansi.txt; --encoding utf8 or utf16 keeps them\r\n");
        const SplitRun printed = ReadNowPlaying("title --encoding ansi");
        EXPECT_EQ(printed.output, c.bytes + "\r\n");
    }
    RemoveFolder(dir);
}

// tintplay announces what it plays; nowplaying reads it back in every encoding it writes.
TEST_F(UnicodeTest, TitlesTintplayPlaysComeBackWholeInEveryEncoding)
{
    ASSERT_TRUE(Exists(Media("unicode-1.flac"))) << "the media are made by tests/tintplay/make-tintplay-media.sh";
    const std::string fire = "\xF0\x9F\x94\xA5 Fire Dance \xF0\x9F\x92\x83";
    const struct {
        const char* file;
        std::string title;  // UTF-8
        std::string lost;   // what --encoding ansi says it cannot hold, in order
        bool cut;
    } cases[] = {
        {"unicode-1.flac", "\xE5\xA4\x9C\xE3\x81\xAE\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96",
         "\xE5\xA4\x9C \xE3\x81\xAE \xE3\x83\x89 \xE3\x83\xA9 \xE3\x82\xA4 \xE3\x83\x96", false},
        {"unicode-1.mp3", "\xE5\xA4\x9C\xE3\x81\xAE\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96",
         "\xE5\xA4\x9C \xE3\x81\xAE \xE3\x83\x89 \xE3\x83\xA9 \xE3\x82\xA4 \xE3\x83\x96", false},
        {"unicode-2.flac", fire, "\xF0\x9F\x94\xA5 \xF0\x9F\x92\x83", false},
        {"unicode-2.mp3", fire, "\xF0\x9F\x94\xA5 \xF0\x9F\x92\x83", false},
        {"unicode-3.flac", "\xD7\xA9\xD7\x99\xD7\xA8 \xD7\xA9\xD7\x9C \xD7\x99\xD7\x95\xD7\x9D",
         "\xD7\xA9 \xD7\x99 \xD7\xA8 \xD7\x9C \xD7\x95 \xD7\x9D", false},
        {"unicode-3.mp3", "\xD7\xA9\xD7\x99\xD7\xA8 \xD7\xA9\xD7\x9C \xD7\x99\xD7\x95\xD7\x9D",
         "\xD7\xA9 \xD7\x99 \xD7\xA8 \xD7\x9C \xD7\x95 \xD7\x9D", false},
        // 300 of 夜: the record holds 85 of them, the library 84 and a split one.
        {"unicode-4.flac", Repeat("\xE5\xA4\x9C", 84), "\xE5\xA4\x9C", true},
        {"unicode-4.mp3", Repeat("\xE5\xA4\x9C", 84), "\xE5\xA4\x9C", true},
    };
    const std::string dir = FreshFolder("unicode-played");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ChildProcess player = StartPlayer(Quote(Media(c.file)) + " --seconds 20");
        ASSERT_NE(player.process, nullptr);
        ASSERT_TRUE(Within(15000, [] { return ReadNowPlaying("state").output == "playing\r\n"; })) << "tintplay never played";
        const std::string shown = c.title + (c.cut ? kEllipsis : "");
        EXPECT_EQ(ReadNowPlaying("title").output, shown + "\r\n") << "UTF-8, the default";
        EXPECT_EQ(ReadNowPlaying("title --encoding utf8-bom").output, "\xEF\xBB\xBF" + shown + "\r\n");
        EXPECT_EQ(ReadNowPlaying("title --encoding utf16").output, "\xFF\xFE" + Utf16Bytes(shown + "\r\n"));
        const std::string cut = c.cut ? ", \"cut\": [\"title\"]" : "";
        const std::string artist = std::string("Artist ") + c.file[8];
        EXPECT_EQ(ReadNowPlaying("--json").output, "{\"title\": \"" + c.title + "\", \"artist\": \"" + artist +
                                            "\", \"album\": \"\", \"state\": \"playing\"" + cut + "}\r\n");
        EXPECT_EQ(ReadNowPlaying("--json --encoding ansi").output, "{\"title\": \"" + AsciiJson(c.title) + "\", \"artist\": \"" +
                                                            artist + "\", \"album\": \"\", \"state\": \"playing\"" +
                                                            cut + "}\r\n");
        for (const char* encoding : {"utf8", "utf16"}) {
            SCOPED_TRACE(encoding);
            ASSERT_EQ(ReadNowPlaying("--quiet --output-dir " + Quote(dir) + " --encoding " + encoding).exitCode, 0u);
            const std::string bytes = ReadBytes(dir + "\\title.txt");
            EXPECT_EQ(bytes, std::string(encoding) == "utf8" ? shown : "\xFF\xFE" + Utf16Bytes(shown));
        }
        // The ANSI code page holds none of it: said once, naming the characters, on standard error.
        const SplitRun ansi = ReadNowPlaying("title --output " + Quote(dir + "\\ansi.txt") + " --encoding ansi");
        EXPECT_EQ(ansi.exitCode, 0u);
        EXPECT_EQ(ansi.errors, "nowplaying: the ANSI code page (1252) cannot hold " + c.lost + ": written as ? in " +
                                   dir + "\\ansi.txt; --encoding utf8 or utf16 keeps them\r\n");
        // Printed in ANSI to a pipe (Git Bash's console is one), the same is said for standard output.
        const SplitRun printed = ReadNowPlaying("title --encoding ANSI");
        EXPECT_EQ(printed.exitCode, 0u);
        EXPECT_EQ(printed.errors, "nowplaying: the ANSI code page (1252) cannot hold " + c.lost +
                                      ": written as ? on standard output; --encoding utf8 or utf16 keeps them\r\n");
        EndChild(&player);
    }
    RemoveFolder(dir);
}

}  // namespace
