// tintplay and nowplaying, run as a user runs them: real processes, real files, real pixels.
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

void Put32(std::string& out, uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), 4);
}

void Put16(std::string& out, uint16_t v)
{
    out.append(reinterpret_cast<const char*>(&v), 2);
}

struct WaveFixture {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    std::string title, artist, album;
    std::string samples;           // the data chunk's bytes
    uint32_t claimedDataSize = 0;  // nonzero: what the data chunk header says instead
};

// A WAV file written byte by byte, independent of the programs under test.
void WriteWave(const std::string& path, const WaveFixture& fixture)
{
    std::string body = "WAVEfmt ";
    Put32(body, 16);
    Put16(body, fixture.formatTag);
    Put16(body, fixture.channels);
    Put32(body, fixture.rate);
    Put32(body, fixture.rate * fixture.channels * fixture.bits / 8);
    Put16(body, uint16_t(fixture.channels * fixture.bits / 8));
    Put16(body, fixture.bits);
    std::string info = "INFO";
    for (auto [id, text] : {std::pair{"INAM", &fixture.title}, {"IART", &fixture.artist}, {"IPRD", &fixture.album}}) {
        if (text->empty())
            continue;
        info += id;
        Put32(info, uint32_t(text->size() + 1));
        info += *text + '\0';
        if (info.size() % 2)
            info += '\0';
    }
    if (info.size() > 4) {
        body += "LIST";
        Put32(body, uint32_t(info.size()));
        body += info;
    }
    body += "data";
    Put32(body, fixture.claimedDataSize ? fixture.claimedDataSize : uint32_t(fixture.samples.size()));
    body += fixture.samples;
    std::string file = "RIFF";
    Put32(file, uint32_t(body.size()));
    file += body;
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
}

// 16-bit stereo: channel 0 a full-scale square wave, channel 1 silent.
std::string SquareOnChannel0(double seconds, uint32_t rate)
{
    std::string samples;
    for (uint32_t i = 0; i < uint32_t(seconds * rate); ++i) {
        Put16(samples, uint16_t((i / 50) % 2 ? 0x7FFF : 0x8000));
        Put16(samples, 0);
    }
    return samples;
}

// 8-bit mono full-scale square: both channels see it.
std::string SquareMono8(double seconds, uint32_t rate)
{
    std::string samples;
    for (uint32_t i = 0; i < uint32_t(seconds * rate); ++i)
        samples += char((i / 40) % 2 ? 0xFF : 0x00);
    return samples;
}

// The PNG's pixels as 0x00RRGGBB, decoded through WIC.
bool ReadPng(const std::string& path, UINT* width, UINT* height, std::vector<uint32_t>* pixels)
{
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    std::wstring wide(path.begin(), path.end());
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                &decoder);
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr))
        hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame, &converted);
    if (SUCCEEDED(hr))
        hr = converted->GetSize(width, height);
    if (SUCCEEDED(hr)) {
        pixels->resize(size_t(*width) * *height);
        hr = converted->CopyPixels(nullptr, *width * 4, UINT(pixels->size() * 4),
                                   reinterpret_cast<BYTE*>(pixels->data()));
    }
    for (IUnknown* p : std::initializer_list<IUnknown*>{converted, frame, decoder, factory})
        if (p)
            p->Release();
    for (uint32_t& pixel : *pixels)
        pixel &= 0xFFFFFF;
    return SUCCEEDED(hr);
}

class ProgramsTest : public testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ProgramsTest, TintplayScreenshotHasTheLevelColour)
{
    const struct {
        const char* name;
        WaveFixture fixture;
        uint32_t colour;  // 0x00RRGGBB
    } cases[] = {
        {"16-bit stereo, square on channel 0", {1, 2, 44100, 16, "Sq", "", "", SquareOnChannel0(4, 44100)}, 0x0000FE},
        {"8-bit mono square feeds both channels", {1, 1, 11025, 8, "", "", "", SquareMono8(4, 11025)}, 0xFEFEFE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = TempPath("tintplay-square.wav"), png = TempPath("tintplay-square.png");
        WriteWave(wave, c.fixture);
        DeleteFileA(png.c_str());
        ProgramRun run = RunProgram("tintplay.exe", "\"" + wave + "\" --seconds 1.5 --screenshot \"" + png + "\"");
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        UINT width = 0, height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadPng(png, &width, &height, &pixels));
        EXPECT_EQ(width, 480u);
        EXPECT_EQ(height, 320u);
        size_t other = 0;
        for (uint32_t pixel : pixels)
            other += pixel != c.colour;
        EXPECT_EQ(other, 0u) << "pixels of another colour; the first is " << std::hex << pixels[0];
    }
}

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

TEST_F(ReaderTest, ReadsTheTagsDuringPlaybackAndTheStoppedTextAfter)
{
    const struct {
        const char* name;
        std::string file, title, artist;
        std::string line;  // what nowplaying prints while it plays
    } cases[] = {
        {"tagged", "tagged.wav", "J\xE4vla Sladdar", "Glasvegas", "Glasvegas - J\xC3\xA4vla Sladdar\r\n"},
        {"untagged: the file name is the title", "Untitled Track.wav", "", "", "Untitled Track\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = TempPath(c.file);
        WaveFixture fixture;
        fixture.title = c.title;
        fixture.artist = c.artist;
        fixture.album = c.title.empty() ? "" : "Euphoric Heartbreak";
        fixture.samples = SquareOnChannel0(3, 44100);
        WriteWave(wave, fixture);
        ChildProcess player = StartProgram("\"" + TestDirectory() + "tintplay.exe\" \"" + wave + "\" --seconds 2.5", true);
        std::string seen;
        for (int poll = 0; poll < 50 && seen != c.line; ++poll) {
            seen = Reader("--stopped STOPPED").output;
            Sleep(100);
        }
        EXPECT_EQ(seen, c.line);
        DWORD exitCode;
        std::string said = FinishChild(&player, &exitCode);
        EXPECT_EQ(exitCode, 0u) << said;
        EXPECT_EQ(Reader("--stopped STOPPED").output, "STOPPED\r\n") << "the player's stop empties the texts";
    }
}

TEST_F(ReaderTest, PauseKeepsTheTextsAndClosingTheWindowStops)
{
    const std::string wave = TempPath("long.wav");
    WaveFixture fixture;
    fixture.title = "Long";
    fixture.artist = "Player";
    fixture.samples = SquareOnChannel0(30, 8000);
    fixture.rate = 8000;
    WriteWave(wave, fixture);
    ChildProcess player = StartProgram("\"" + TestDirectory() + "tintplay.exe\" \"" + wave + "\"", true);
    HWND window = nullptr;
    for (int poll = 0; poll < 100 && !window; ++poll) {
        window = FindWindowA("TintPlayWindow", nullptr);
        Sleep(50);
    }
    ASSERT_NE(window, nullptr);
    std::string seen;
    for (int poll = 0; poll < 50 && seen != "Player - Long\r\n"; ++poll)
        seen = Reader("").output;
    ASSERT_EQ(seen, "Player - Long\r\n");
    PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
    Sleep(300);
    EXPECT_EQ(Reader("").output, "Player - Long\r\n") << "a pause keeps the texts";
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(player.process, 10000), WAIT_OBJECT_0) << "closing the window ends the player";
    DWORD exitCode;
    FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Reader("--stopped STOPPED").output, "STOPPED\r\n");
}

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

TEST_F(ProgramsTest, TintplayRefusesBadInputClearly)
{
    const std::string dir = TempPath("");
    WaveFixture good;
    good.samples = SquareOnChannel0(0.5, 44100);
    WaveFixture deep = good, floating = good, six = good, truncated = good;
    deep.bits = 24;
    floating.formatTag = 3;
    floating.bits = 32;
    six.channels = 6;
    truncated.claimedDataSize = 10 * uint32_t(good.samples.size());
    WriteWave(dir + "bad-24bit.wav", deep);
    WriteWave(dir + "bad-float.wav", floating);
    WriteWave(dir + "bad-6ch.wav", six);
    WriteWave(dir + "bad-truncated.wav", truncated);
    WriteWave(dir + "good.wav", good);
    FILE* text = fopen((dir + "bad-text.wav").c_str(), "wb");
    fputs("this is not a wave file at all", text);
    fclose(text);
    const std::string q = "\"";
    const BadInput cases[] = {
        {"missing file", q + dir + "no-such.wav" + q, "no such file"},
        {"a directory", q + dir + ".\"", "cannot be opened"},
        {"not RIFF/WAVE", q + dir + "bad-text.wav" + q, "not a RIFF/WAVE file"},
        {"truncated data", q + dir + "bad-truncated.wav" + q, "truncated data chunk"},
        {"24-bit", q + dir + "bad-24bit.wav" + q, "24-bit samples are not supported"},
        {"float", q + dir + "bad-float.wav" + q, "floating-point samples are not supported"},
        {"six channels", q + dir + "bad-6ch.wav" + q, "6 channels are not supported"},
        {"missing library", q + dir + "good.wav\" --dll no-such.dll", "cannot load no-such.dll"},
        {"no entry point", q + dir + "good.wav\" --dll fake_noentry.dll", "has no iTunesPluginMain export"},
        {"no registration", q + dir + "good.wav\" --dll fake_silent.dll", "did not register a visualizer"},
        {"entry fails", q + dir + "good.wav\" --dll fake_failing.dll", "iTunesPluginMain('init') returned -50"},
        {"unknown option", "--colour red", "unknown option --colour"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = RunProgram("tintplay.exe", c.arguments);
        EXPECT_NE(run.exitCode, 0u);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
        EXPECT_EQ(run.output.rfind("tintplay: ", 0), 0u) << run.output;
    }
}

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
