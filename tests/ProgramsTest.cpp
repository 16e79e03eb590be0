// nowplaying, run as a user runs it: real processes, real files; tintplay has its own tests.
#include <wincodec.h>

#include <cstring>
#include <string>
#include <vector>

#include "PlayerFixture.h"

namespace {

std::string TempPath(const std::string& name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

struct ProgramRun {
    DWORD exitCode;
    std::string output;  // standard output and error together
};

ProgramRun RunProgram(const std::string& program, const std::string& arguments)
{
    ChildProcess child = StartProgram("\"" + TestDirectory() + program + "\" " + arguments, true);
    ProgramRun run;
    run.output = FinishChild(&child, &run.exitCode);
    return run;
}

class ProgramsTest : public testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// The test holds the library too, so the texts outlive the player unless it stops them itself.
class ReaderTest : public PlayerTest {
protected:
    ProgramRun Reader(const std::string& arguments) { return RunProgram("nowplaying.exe", arguments); }

    void Publish(const std::string& title, const std::string& artist, const std::string& album)
    {
        TrackRecord track = MakeTrack(title, artist, album);
        ASSERT_EQ(SendTrack(FourCC("vply"), &track), 0);
    }
};

TEST_F(ReaderTest, FormatsKeysAndJson)
{
    Publish("Say \"Hi\" \\ Bye", "The\tBand", "Album");
    const struct {
        const char* arguments;
        const char* output;
    } cases[] = {
        {"", "The\tBand - Say \"Hi\" \\ Bye\r\n"},
        {"title", "Say \"Hi\" \\ Bye\r\n"},
        {"artist", "The\tBand\r\n"},
        {"album", "Album\r\n"},
        {"--format \"{album}: {title} {{by}} {artist}\"", "Album: Say \"Hi\" \\ Bye {by} The\tBand\r\n"},
        {"--json", "{\"title\": \"Say \\\"Hi\\\" \\\\ Bye\", \"artist\": \"The\\tBand\", \"album\": \"Album\"}\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramRun run = Reader(c.arguments);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output, c.output);
    }
    Send(FourCC("vstp"));
    EXPECT_EQ(Reader("").output, "\r\n");
    EXPECT_EQ(Reader("--stopped \"not playing\"").output, "not playing\r\n");
    EXPECT_EQ(Reader("--json").output, "{\"title\": \"\", \"artist\": \"\", \"album\": \"\"}\r\n");
}

std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return "<missing>";
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.append(chunk, n);
    fclose(in);
    return bytes;
}

TEST_F(ReaderTest, OutputFileInEachEncoding)
{
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI bytes below are those of code page 1252";
    Publish("J\xE4vla Sladdar", "Glasvegas", "");
    const std::string utf16("J\0\xE4\0v\0l\0a\0 \0S\0l\0a\0d\0d\0a\0r\0", 26);
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"utf8", "J\xC3\xA4vla Sladdar"},
        {"utf8-bom", "\xEF\xBB\xBFJ\xC3\xA4vla Sladdar"},
        {"utf16", "\xFF\xFE" + utf16},
        {"ansi", "J\xE4vla Sladdar"},
    };
    const std::string path = TempPath("nowplaying-title.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        DeleteFileA(path.c_str());
        ProgramRun run = Reader(std::string("title --output \"") + path + "\" --encoding " + c.encoding);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(ReadWholeFile(path), c.bytes);
    }
}

TEST_F(ReaderTest, WatchPrintsEachChangeAndKeepsTheFileCurrent)
{
    Publish("First", "Artist", "Album");
    const std::string path = TempPath("nowplaying-watch.txt");
    DeleteFileA(path.c_str());
    ChildProcess watcher = StartProgram(
        "\"" + TestDirectory() + "nowplaying.exe\" --watch --interval 50 --output \"" + path + "\"", true);
    EXPECT_EQ(ReadChildLine(&watcher), "Artist - First");
    EXPECT_EQ(ReadWholeFile(path), "Artist - First");
    Publish("Second", "Artist", "Album");
    EXPECT_EQ(ReadChildLine(&watcher), "Artist - Second");
    Send(FourCC("vstp"));
    EXPECT_EQ(ReadChildLine(&watcher), "");
    Publish("Third", "Other", "Album");
    EXPECT_EQ(ReadChildLine(&watcher), "Other - Third");
    for (int i = 0; i < 40 && ReadWholeFile(path) != "Other - Third"; ++i)
        Sleep(25);
    EXPECT_EQ(ReadWholeFile(path), "Other - Third");
    TerminateProcess(watcher.process, 0);
    DWORD exitCode;
    FinishChild(&watcher, &exitCode);
}

struct BadInput {
    const char* name;
    std::string arguments;
    const char* message;
};

TEST_F(ProgramsTest, NowplayingRefusesBadInputWithCode2)
{
    const BadInput cases[] = {
        {"unknown key", "year", "unknown key year"},
        {"unknown placeholder", "--format \"{artist} {year}\"", "unknown placeholder {year}"},
        {"unknown encoding", "--encoding latin1", "unknown encoding latin1"},
        {"missing library", "--dll no-such.dll", "cannot load no-such.dll"},
        {"no export", "--dll fake_noentry.dll", "has no GetNowPlayingInfo export"},
        {"unwritable output", "--output \"" + TempPath("no-such-dir\\out.txt") + "\"", "cannot write"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = RunProgram("nowplaying.exe", c.arguments);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
}

}  // namespace
