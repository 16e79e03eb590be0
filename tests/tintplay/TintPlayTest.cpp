// tintplay run as a user runs it, on files made at test time: every WAV shape, compressed and tagged
// files, broken files and paths; for each the exit code, what it says, the colour of its window read
// back from its screenshot, and the title nowplaying reads while it plays.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>
#include <psapi.h>
#include <wincodec.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/Hex.h"
#include "harness/ChildProcess.h"
#include "tests/support/Programs.h"
#include "tests/support/LittleEndian.h"
#include "apps/common/WinText.h"

namespace {

constexpr uint32_t kNoShot = 0xFFFFFFFF;     // the file does not play: no screenshot may appear
constexpr uint32_t kAnyColour = 0xFFFFFFFE;  // it plays, in colours that change

// The format chunk of 16-bit stereo PCM at rate.
std::string StereoPcmFormat(uint32_t rate)
{
    return "fmt " + Le32(16) + Le16(1) + Le16(2) + Le32(rate) + Le32(rate * 4) + Le16(4) + Le16(16);
}

// A 16-bit stereo WAV with INFO tags, written byte by byte, independent of the program under test:
// a full-scale square on the left channel, silence on the right.
std::string TaggedWave(double seconds, uint32_t rate, const std::string& title, const std::string& artist)
{
    std::string samples;
    for (uint32_t i = 0; i < uint32_t(seconds * rate); ++i) {
        samples += Le16(uint16_t((i / 50) % 2 ? 0x7FFF : 0x8000));
        samples += Le16(0);
    }
    std::string body = "WAVE" + StereoPcmFormat(rate);
    std::string info = "INFO";
    for (auto [id, text] : {std::pair{"INAM", &title}, {"IART", &artist}}) {
        if (text->empty())
            continue;
        info += id;
        info += Le32(uint32_t(text->size() + 1));
        info += *text + '\0';
        if (info.size() % 2)
            info += '\0';
    }
    body += "LIST";
    body += Le32(uint32_t(info.size()));
    body += info + "data";
    body += Le32(uint32_t(samples.size()));
    body += samples;
    std::string file = "RIFF";
    file += Le32(uint32_t(body.size()));
    return file + body;
}

// The data chunk's size field of a file sox wrote.
size_t DataSizeOffset(const std::string& wave)
{
    size_t data = wave.find("data", 12);
    return data == std::string::npos ? 0 : data + 4;
}

void Patch32(std::string* bytes, size_t offset, uint32_t value)
{
    memcpy(&(*bytes)[offset], &value, 4);
}

// The image's pixels as 0x00RRGGBB, decoded through WIC whatever its format.
bool ReadImage(const std::string& path, UINT* width, UINT* height, std::vector<uint32_t>* pixels)
{
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromFilename(WideFromUtf8(path).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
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

// How many pixels differ from colour by more than tolerance in some component; *first is one of them.
size_t PixelsOtherThan(const std::vector<uint32_t>& pixels, uint32_t colour, int tolerance, uint32_t* first)
{
    size_t other = 0;
    for (uint32_t pixel : pixels) {
        bool close = true;
        for (int shift = 0; shift < 24; shift += 8)
            close &= abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) <= tolerance;
        if (!close && other++ == 0)
            *first = pixel;
    }
    return other;
}

struct Run {
    DWORD exitCode;
    std::string output;   // standard output and error together
    std::string heard;    // the first text nowplaying printed while tintplay ran, if any
    std::string caption;  // the window's title once it showed the position, UTF-8
};

std::string ReaderLine()
{
    return Trimmed(RunReader("--stopped STOPPED").output);
}

std::string WindowCaption()
{
    HWND window = FindWindowW(L"TintPlayWindow", nullptr);
    wchar_t text[1024] = {};
    if (window)
        GetWindowTextW(window, text, 1024);
    return Utf8FromWide(text);
}

// Runs tintplay to its end, asking nowplaying and the window's title while it plays.
Run PlayWatching(const std::string& arguments)
{
    ChildProcess player = StartPlayer(arguments);
    Run run = {};
    for (int poll = 0; poll < 200 && WaitForSingleObject(player.process, 0) == WAIT_TIMEOUT; ++poll) {
        if (run.caption.find(" / ") == std::string::npos)
            run.caption = WindowCaption();
        if (run.heard.empty()) {
            std::string line = ReaderLine();
            if (line != "STOPPED")
                run.heard = line;
        }
        if (!run.heard.empty() && run.caption.find(" / ") != std::string::npos)
            break;
        Sleep(50);
    }
    run.output = FinishChild(&player, &run.exitCode);
    return run;
}

// Whether the session has a sound device: tools/with-wine.sh starts a sound server for each session
// unless TINTLAMP_SOUND=none, and says which.
bool SessionHasSound()
{
    char value[16] = {};
    GetEnvironmentVariableA("TINTLAMP_SOUND", value, sizeof value);
    return strcmp(value, "pulse") == 0;
}

const char kByTheClock[] = "tintplay: no audio device plays this; keeping time by the clock";

// Its output without the line a session without a device calls for, that the clock keeps time. With a
// device, the output is kept whole: such a line there is a fault.
std::string Said(const std::string& output)
{
    std::string said = output;
    const size_t at = said.find(kByTheClock);
    if (!SessionHasSound() && at != std::string::npos)
        said.erase(at, said.find('\n', at) + 1 - at);
    return said;
}

class TintPlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(Exists(Media("pcm16-2ch.wav"))) << "the media are made by tests/tintplay/make-tintplay-media.sh";
        ASSERT_EQ(GetACP(), 1252u) << "the ANSI texts below are those of code page 1252";
    }
    void TearDown() override { CoUninitialize(); }
};

struct PlayCase {
    const char* name;
    std::string file;     // UTF-8; empty: the built-in track
    DWORD exitCode;
    std::string message;  // the one line it prints (a part of it); empty: none
    uint32_t colour;      // of every pixel of the screenshot, 0x00RRGGBB; or kNoShot, kAnyColour
    int tolerance;        // per colour component: for lossy compression
    std::string heard;    // what nowplaying prints while it plays
    std::string caption;  // the start of the window's title, before the position
};

const uint32_t kLeft = 0x0000FE, kBoth = 0xFEFEFE;  // a full-scale left channel; the same on both

void PlayTable(const std::vector<PlayCase>& cases)
{
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shot = TempPath("tintplay-table.png");
        DeleteFileW(WideFromUtf8(shot).c_str());
        const Run run =
            PlayWatching((c.file.empty() ? "" : Quote(c.file) + " ") + "--seconds 1.5 --screenshot " + Quote(shot));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        const std::string said = Said(run.output);
        if (c.message.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.message), std::string::npos) << "said: " << said << "\nexpected: " << c.message;
            EXPECT_EQ(said.rfind("tintplay: ", 0), 0u) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        }
        EXPECT_EQ(run.heard, c.heard);
        if (c.colour == kNoShot) {
            EXPECT_FALSE(Exists(shot)) << "a file that does not play leaves no screenshot";
            continue;
        }
        EXPECT_EQ(run.caption.rfind(c.caption + "  ", 0), 0u) << "caption: " << run.caption;
        EXPECT_NE(run.caption.find(" - Lumawinky"), std::string::npos) << "caption: " << run.caption;
        UINT width = 0, height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadImage(shot, &width, &height, &pixels));
        EXPECT_EQ(width, 480u);
        EXPECT_EQ(height, 320u);
        uint32_t first = 0;
        if (c.colour != kAnyColour) {
            EXPECT_EQ(PixelsOtherThan(pixels, c.colour, c.tolerance, &first), 0u)
                << "pixels of another colour than " << Hex(c.colour) << "; one is " << Hex(first);
        }
    }
}

TEST_F(TintPlayTest, EveryWaveShapePlaysWithItsLevelColour)
{
    std::vector<PlayCase> cases;
    for (int channels = 1; channels <= 8; ++channels) {
        const std::string name = "pcm16-" + std::to_string(channels) + "ch";
        cases.push_back({"16-bit PCM, channels as named", Media(name + ".wav"), 0, "", channels == 1 ? kBoth : kLeft,
                         0, name, name});
    }
    // The sound server takes every shape but 64-bit float, which the device gets as 16-bit PCM.
    const std::string converted =
        SessionHasSound() ? "the audio device does not take this format; it plays it converted to 16-bit PCM" : "";
    const struct {
        const char* file;
        uint32_t colour;
        std::string message;
    } shapes[] = {
        {"pcm8-mono", kBoth, ""},         {"pcm8-stereo", kLeft, ""},         {"pcm24", kLeft, ""},
        {"pcm32", kLeft, ""},             {"float32", kLeft, ""},             {"float64", kLeft, converted},
        {"extensible-pcm24", kLeft, ""},  {"extensible-pcm16-6ch", kLeft, ""}, {"float32-6ch", kLeft, ""},
    };
    for (const auto& s : shapes)
        cases.push_back({s.file, Media(std::string(s.file) + ".wav"), 0, s.message, s.colour, 0, s.file, s.file});
    // Through the audio codecs (ACM): lossy, so the level is near full scale, not at it.
    cases.push_back({"IMA ADPCM, mono", Media("ima-adpcm.wav"), 0, "", kBoth, 8, "ima-adpcm", "ima-adpcm"});
    cases.push_back({"Microsoft ADPCM", Media("ms-adpcm.wav"), 0, "", kLeft, 8, "ms-adpcm", "ms-adpcm"});
    PlayTable(cases);
}

TEST_F(TintPlayTest, CompressedTaggedBrokenAndUnicodeFiles)
{
    const std::string dir = TempPath("");
    const std::string good = ReadBytes(Media("pcm16-2ch.wav"));
    ASSERT_GT(DataSizeOffset(good), 0u);
    std::string truncated = good.substr(0, DataSizeOffset(good) + 4 + 400000);
    std::string pastEnd = good, noSize = good, riffZero = good;
    Patch32(&pastEnd, DataSizeOffset(good), 0x7FFFFFFF);
    Patch32(&noSize, DataSizeOffset(good), 0xFFFFFFFF);
    Patch32(&riffZero, 4, 0);
    ASSERT_TRUE(WriteBytes(dir + "tp-truncated.wav", truncated));
    ASSERT_TRUE(WriteBytes(dir + "tp-past-end.wav", pastEnd));
    ASSERT_TRUE(WriteBytes(dir + "tp-no-size.wav", noSize));
    ASSERT_TRUE(WriteBytes(dir + "tp-riff-zero.wav", riffZero));
    ASSERT_TRUE(WriteBytes(dir + "tp-text.wav", "this is not a wave file at all\r\n"));
    CreateDirectoryW(WideFromUtf8(dir + "tp-folder.wav").c_str(), nullptr);
    DeleteFileW(WideFromUtf8(dir + "tp-no-such.wav").c_str());
    const std::string cafe = "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu";  // UTF-8
    const std::string x300(300, 'x');
    ASSERT_TRUE(WriteBytes(dir + "tp-utf8-info.wav", TaggedWave(3, 44100, cafe, "Zaz")));
    ASSERT_TRUE(WriteBytes(dir + "tp-ansi-info.wav", TaggedWave(3, 44100, "J\xE4vla Sladdar", "Glasvegas")));
    ASSERT_TRUE(WriteBytes(dir + "tp-nul-info.wav", TaggedWave(3, 44100, std::string("Title\0junk", 10), "Band")));
    ASSERT_TRUE(WriteBytes(dir + "tp-300.wav", TaggedWave(3, 44100, x300, "A")));
    std::string forwardSlashes = Media("untagged.mp3");
    for (char& ch : forwardSlashes)
        ch = ch == '\\' ? '/' : ch;
    const std::string unicode = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 spaced \xE2\x99\xAB \xE6\x97\xA5\xE6\x9C\xAC";

    PlayTable({
        {"the built-in track", "", 0, "", kAnyColour, 0, "iTunesTintlamp - Lumawinky Demo",
         "Lumawinky Demo - iTunesTintlamp"},
        {"MP3 with ID3v2 tags", Media("tagged.mp3"), 0, "", kLeft, 16, "Zaz - " + cafe, cafe + " - Zaz"},
        {"FLAC with Vorbis comments", Media("tagged.flac"), 0, "", kLeft, 0, "Glasvegas - J\xC3\xA4vla Sladdar",
         "J\xC3\xA4vla Sladdar - Glasvegas"},
        {"Ogg Vorbis with comments", Media("tagged.ogg"), 0, "", kLeft, 16, "Vorbisband - Ogg Lied",
         "Ogg Lied - Vorbisband"},
        {"Opus with comments", Media("tagged.opus"), 0, "", kLeft, 16, "Opusband - Opus Lied", "Opus Lied - Opusband"},
        {"an MP3 without tags, named with forward slashes", forwardSlashes, 0, "", kLeft, 16, "untagged", "untagged"},
        {"a Unicode path: whole for the player and in the caption", Media(unicode + ".wav"), 0, "", kLeft, 0, unicode,
         unicode},
        {"UTF-8 INFO tags", dir + "tp-utf8-info.wav", 0, "", kLeft, 0, "Zaz - " + cafe, cafe + " - Zaz"},
        {"cp1252 INFO tags", dir + "tp-ansi-info.wav", 0, "", kLeft, 0, "Glasvegas - J\xC3\xA4vla Sladdar",
         "J\xC3\xA4vla Sladdar - Glasvegas"},
        {"an INFO text stops at its NUL", dir + "tp-nul-info.wav", 0, "", kLeft, 0, "Band - Title", "Title - Band"},
        {"a 300-character title: the player's record holds 254 of it, marked as cut", dir + "tp-300.wav", 0, "",
         kLeft, 0, "A - " + x300.substr(0, 254) + "\xE2\x80\xA6", x300 + " - A"},
        {"truncated: plays what is there", dir + "tp-truncated.wav", 0,
         "tp-truncated.wav: the data chunk claims 529200 bytes but the file holds 400000 bytes; playing what is "
         "there",
         kLeft, 0, "tp-truncated", "tp-truncated"},
        {"data size past the end", dir + "tp-past-end.wav", 0, "claims 2147483647 bytes but the file holds 529200",
         kLeft, 0, "tp-past-end", "tp-past-end"},
        {"data size 0xFFFFFFFF", dir + "tp-no-size.wav", 0, "gives no size; playing the 529200 bytes", kLeft, 0,
         "tp-no-size", "tp-no-size"},
        {"RIFF size 0", dir + "tp-riff-zero.wav", 0, "", kLeft, 0, "tp-riff-zero", "tp-riff-zero"},
        {"text renamed .wav", dir + "tp-text.wav", 1,
         "tp-text.wav: not a WAV file (no RIFF/WAVE header); Media Foundation cannot decode it either", kNoShot, 0,
         "", ""},
        {"a folder", dir + "tp-folder.wav", 1, "tp-folder.wav: is a folder, not a file", kNoShot, 0, "", ""},
        {"a missing file", dir + "tp-no-such.wav", 1, "tp-no-such.wav: " + SystemMessage(ERROR_FILE_NOT_FOUND),
         kNoShot, 0, "", ""},
    });
}

struct CommandCase {
    const char* name;
    std::string arguments;
    DWORD exitCode;
    std::string message;  // a part of its output
};

TEST_F(TintPlayTest, CommandLinesAreCheckedBeforeAnythingPlays)
{
    const std::string wave = Quote(Media("pcm16-2ch.wav")) + " ";  // three seconds
    const std::string shot = Quote(TempPath("tp-check.png"));
    const CommandCase cases[] = {
        {"--help", "--help", 0, "Exit codes: 0 played; 1 the file cannot be played; 2 a wrong command line"},
        {"/?", "/?", 0, "usage: tintplay [FILE]"},
        {"--seconds without a value", wave + "--seconds", 2, "tintplay: --seconds needs a number of seconds"},
        {"--seconds not a number", wave + "--seconds ten", 2, "needs a number of seconds, not \"ten\""},
        {"--seconds with two points", wave + "--seconds 1.5.2", 2,
         "--seconds needs a number of seconds, not \"1.5.2\""},
        {"--screenshot-at with a unit", wave + "--screenshot " + shot + " --screenshot-at 2x", 2,
         "--screenshot-at needs a number of seconds, not \"2x\""},
        {"unknown option", "--colour red", 2, "tintplay: unknown option --colour"},
        {"a screenshot format WIC is not asked for", wave + "--screenshot snap.gif", 2,
         "cannot save a screenshot as \"snap.gif\""},
        {"--screenshot-at past --seconds", wave + "--screenshot " + shot + " --screenshot-at 10 --seconds 1", 2,
         "--screenshot-at 10 is past --seconds 1"},
        {"--screenshot-at past the end", wave + "--screenshot " + shot + " --screenshot-at 10", 2,
         "--screenshot-at 10 is past the end of the track (0:03)"},
        {"a screenshot in a missing folder", wave + "--screenshot " + Quote(TempPath("tp-no-dir\\shot.png")), 4,
         "tp-no-dir\\shot.png: " + SystemMessage(ERROR_PATH_NOT_FOUND)},
        {"missing library", wave + "--dll no-such.dll", 3,
         "tintplay: cannot load no-such.dll: no file of that name was found"},
        {"no entry point", wave + "--dll fake_noentry.dll", 3, "has no iTunesPluginMain export"},
        {"no registration", wave + "--dll fake_silent.dll", 3, "did not register a visualizer"},
        {"a registration block of another size", wave + "--dll fake_oddblock.dll", 3,
         "fake_oddblock.dll registered a visualizer the player refuses: the library's registration block is 120 bytes, "
         "not 124"},
        {"entry fails", wave + "--dll fake_failing.dll", 3, "iTunesPluginMain('init') failed with -50 (a parameter was wrong)"},
        // The window's refusal leaves "access denied", the plug-in's end then another error: the window's is named.
        {"no window", wave + "--dll fake_nowindow.dll", 5,
         "tintplay: cannot open a window: " + SystemMessage(ERROR_ACCESS_DENIED) + "\n"},
        // The system refuses the window's class, or its area for 'show': the refusal's own reason is named.
        {"no window class", wave + "--dll fake_refuses_RegisterClassW.dll", 5,
         "tintplay: cannot open a window: " + SystemMessage(ERROR_NOT_ENOUGH_MEMORY) + "\n"},
        {"no window area", wave + "--dll fake_refuses_GetClientRect.dll", 5,
         "tintplay: cannot open a window: " + SystemMessage(ERROR_NOT_ENOUGH_MEMORY) + "\n"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child = StartPlayer(c.arguments);
        DWORD exitCode;
        const std::string output = FinishChild(&child, &exitCode);
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << "output: " << output;
        EXPECT_EQ(output.find("keeping time"), std::string::npos) << "nothing plays: " << output;
        if (c.exitCode != 0) {
            EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
        }
    }
}

TEST_F(TintPlayTest, ScreenshotFormatFollowsTheExtension)
{
    const struct {
        const char* name;
        const char* extra;
        std::string magic;  // the file's first bytes
        int tolerance;
    } cases[] = {
        {"snap \xE2\x99\xAB.png", "", "\x89PNG", 0},
        {"snap \xE2\x99\xAB.jpg", "", "\xFF\xD8\xFF", 8},
        {"snap.JPEG", "", "\xFF\xD8\xFF", 8},
        {"snap.bmp", "", "BM", 0},
        {"snap-at.png", " --screenshot-at 0.5", "\x89PNG", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shot = TempPath(c.name);
        DeleteFileW(WideFromUtf8(shot).c_str());
        ChildProcess child = StartPlayer(Quote(Media("pcm16-2ch.wav")) + " --seconds 1 --screenshot " + Quote(shot) + c.extra);
        DWORD exitCode;
        const std::string output = FinishChild(&child, &exitCode);
        EXPECT_EQ(exitCode, 0u) << output;
        EXPECT_EQ(ReadBytes(shot).substr(0, c.magic.size()), c.magic);
        UINT width = 0, height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadImage(shot, &width, &height, &pixels));
        uint32_t first = 0;
        EXPECT_EQ(PixelsOtherThan(pixels, kLeft, c.tolerance, &first), 0u) << "one pixel is " << Hex(first);
    }
}

// A window minimised before its screenshot has no area to save: that is what it says (not "out of
// memory"), with exit 4, and no file is left.
TEST_F(TintPlayTest, AMinimisedWindowsScreenshotSaysWhy)
{
    const std::string shot = TempPath("tp-minimised.png");
    DeleteFileW(WideFromUtf8(shot).c_str());
    ChildProcess player = StartPlayer(Quote(Media("pcm16-2ch.wav")) + " --seconds 2 --screenshot " + Quote(shot));
    HWND window = nullptr;
    EXPECT_TRUE(Within(5000, [&] { return (window = FindWindowW(L"TintPlayWindow", nullptr)) != nullptr; }));
    ShowWindow(window, SW_MINIMIZE);
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 4u) << output;
    EXPECT_EQ(Said(output), "tintplay: cannot save the screenshot " + shot +
                                ": the window is minimised, and has no drawing area to save\n");
    EXPECT_FALSE(Exists(shot));
}

TEST_F(TintPlayTest, RunsFromAUnicodeFolderWithItsOwnLibrary)
{
    const std::string folder = TempPath("tintplay \xE2\x99\xAB \xE6\x97\xA5\xE6\x9C\xAC\\");
    CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr);
    for (const char* file : {"tintplay.exe", "iTunesTintlamp.dll"})
        ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + file).c_str(), WideFromUtf8(folder + file).c_str(), FALSE))
            << file;
    ChildProcess child = StartProgram(Quote(folder + "tintplay.exe") + " --seconds 0.5", true);
    DWORD exitCode;
    const std::string output = FinishChild(&child, &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    EXPECT_EQ(Said(output), "");
}

// A Media Foundation library planted beside an unzipped tintplay is not the one it loads.
TEST_F(TintPlayTest, MediaFoundationComesFromTheSystemNotTheProgramsFolder)
{
    const std::string folder = TempPath("tintplay-planted\\");
    CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr);
    const struct {
        const char* from;
        const char* to;
    } files[] = {{"tintplay.exe", "tintplay.exe"},
                 {"iTunesTintlamp.dll", "iTunesTintlamp.dll"},
                 {"fake_noentry.dll", "mfplat.dll"},  // a library without Media Foundation's functions
                 {"fake_noentry.dll", "mfreadwrite.dll"}};
    for (const auto& f : files)
        ASSERT_TRUE(CopyFileW(WideFromUtf8(TestDirectory() + f.from).c_str(), WideFromUtf8(folder + f.to).c_str(),
                              FALSE))
            << f.to;
    ChildProcess child =
        StartProgram(Quote(folder + "tintplay.exe") + " " + Quote(Media("tagged.mp3")) + " --seconds 0.5", true);
    DWORD exitCode;
    const std::string output = FinishChild(&child, &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    EXPECT_EQ(Said(output), "");
}

// The position in the caption, "m:ss" before the slash.
std::string CaptionPosition(const std::string& caption)
{
    size_t slash = caption.find(" / ");
    size_t start = caption.rfind("  ", slash);
    return slash == std::string::npos || start == std::string::npos ? "" : caption.substr(start + 2, slash - start - 2);
}

// The caption the player writes next: a marker put in its place, and the player's own rewrite (four
// times a second) awaited.
std::string NextCaption(HWND window)
{
    SetWindowTextW(window, L"(probe)");
    std::string caption;
    Within(5000, [&] { return (caption = WindowCaption()) != "(probe)"; });
    return caption;
}

COLORREF WindowPixel(HWND window)
{
    HDC dc = GetDC(window);
    COLORREF pixel = GetPixel(dc, 100, 100);
    ReleaseDC(window, dc);
    return pixel;
}

// An encoder that fails at its end (the disk full, say) leaves no half-written file behind: exit 4 and
// the encoder's reason.
TEST_F(TintPlayTest, AFailedEncodeLeavesNoFile)
{
    const std::string shot = TempPath("tp-encode-fails.png");
    DeleteFileW(WideFromUtf8(shot).c_str());
    const std::string arguments = " --seconds 1 --dll fake_refuses_IWICBitmapEncoder_Commit.dll --screenshot ";
    ChildProcess player = StartPlayer(Quote(Media("pcm16-2ch.wav")) + arguments + Quote(shot));
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 4u) << output;
    EXPECT_EQ(Said(output), "tintplay: cannot save the screenshot " + shot + ": " +
                                SystemMessage(DWORD(HRESULT_FROM_WIN32(ERROR_DISK_FULL))) + "\n");
    EXPECT_FALSE(Exists(shot)) << "the file the encoder began";
}

// The system refuses one of the drawing calls that copy the window: the screenshot's failure names the
// step and the refusal's reason, with exit 4, and no file is left.
TEST_F(TintPlayTest, ARefusedDrawingCallLeavesNoScreenshotAndSaysWhich)
{
    const std::string lacks = ": " + SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
    const struct {
        const char* call;
        std::string said;
    } cases[] = {
        {"GetDC", "the window's drawing context is not available" + lacks},
        // No error of its own: none is named, not even the one an earlier call left.
        {"GetDC_silently", "the window's drawing context is not available"},
        {"CreateCompatibleDC", "no drawing context for the copy" + lacks},
        {"CreateDIBSection", "no bitmap for the copy" + lacks},
        {"BitBlt", "the window's area cannot be copied" + lacks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string shot = TempPath(std::string("tp-refused-") + c.call + ".png");
        DeleteFileW(WideFromUtf8(shot).c_str());
        ChildProcess player = StartPlayer(Quote(Media("pcm16-2ch.wav")) + " --seconds 1 --dll fake_refuses_" + c.call +
                                          ".dll --screenshot " + Quote(shot));
        DWORD exitCode;
        const std::string output = FinishChild(&player, &exitCode);
        EXPECT_EQ(exitCode, 4u) << output;
        EXPECT_EQ(Said(output), "tintplay: cannot save the screenshot " + shot + ": " + c.said + "\n");
        EXPECT_FALSE(Exists(shot));
    }
}

// Space pressed: the caption says "(paused)", and its position stands still over six of the player's
// rewrites, which span at least a second and a quarter of its own clock (long enough to show a second
// more, were the position moving). Returns the paused caption.
std::string PauseHolds(HWND window)
{
    PostMessageW(window, WM_KEYDOWN, VK_SPACE, 0);
    std::string paused;
    EXPECT_TRUE(Within(5000, [&] { return (paused = WindowCaption()).find("(paused)") != std::string::npos; }))
        << paused;
    std::string later;
    for (int rewrite = 0; rewrite < 6; ++rewrite)
        later = NextCaption(window);
    EXPECT_NE(later.find("(paused)"), std::string::npos) << later;
    EXPECT_EQ(CaptionPosition(later), CaptionPosition(paused)) << "the position stands still: " << later;
    return paused;
}

// Space pressed again: the position moves on from the paused one.
void ResumeMoves(HWND window, const std::string& paused)
{
    PostMessageW(window, WM_KEYDOWN, VK_SPACE, 0);
    std::string resumed;
    EXPECT_TRUE(Within(5000, [&] {
        resumed = WindowCaption();
        return resumed.find("(paused)") == std::string::npos && CaptionPosition(resumed) != CaptionPosition(paused);
    })) << "the position moves again: " << resumed << " after " << paused;
}

// What holds with a sound device or without one: ctest runs this suite a second time with none.
class TintPlayAnyDevice : public TintPlayTest {};

TEST_F(TintPlayAnyDevice, SpacePausesAndResumesAndClosingStops)
{
    const std::string wave = TempPath("tp-long.wav");
    ASSERT_TRUE(WriteBytes(wave, TaggedWave(30, 8000, "Long", "Player")));
    ChildProcess player = StartPlayer(Quote(wave));
    HWND window = nullptr;
    ASSERT_TRUE(Within(5000, [&] { return (window = FindWindowW(L"TintPlayWindow", nullptr)) != nullptr; }));
    std::string heard;
    ASSERT_TRUE(Within(5000, [&] { return (heard = ReaderLine()) == "Player - Long"; })) << "heard: " << heard;
    COLORREF pixel = 0;
    EXPECT_TRUE(Within(5000, [&] { return (pixel = WindowPixel(window)) == RGB(0, 0, 254); }))
        << "playing: the left channel's blue; got " << Hex(pixel);

    const std::string paused = PauseHolds(window);
    EXPECT_TRUE(Within(5000, [&] { return (pixel = WindowPixel(window)) == RGB(0, 0, 0); }))
        << "a pause turns the area black; got " << Hex(pixel);
    EXPECT_EQ(ReaderLine(), "Player - Long") << "a pause keeps the texts";

    ResumeMoves(window, paused);
    EXPECT_TRUE(Within(5000, [&] { return (pixel = WindowPixel(window)) == RGB(0, 0, 254); }))
        << "resumed: blue again; got " << Hex(pixel);

    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(player.process, 10000), WAIT_OBJECT_0) << "closing the window ends the player";
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Said(output), "") << "a device that does not start again would leave the clock to keep time";
    EXPECT_EQ(ReaderLine(), "STOPPED");
}

// What tintplay says when the session's device refuses the call made (as the fake plug-ins make it,
// with "out of memory"): the clock takes over at once, naming the call. Without a device the clock
// keeps time from the start and nothing is refused. The line without its ending.
std::string RefusalLine(const std::string& refused)
{
    if (!SessionHasSound())
        return "";
    char text[MAXERRORLENGTH] = {};
    waveOutGetErrorTextA(MMSYSERR_NOMEM, text, sizeof text);
    return "tintplay: the audio device refused " + refused + " (" + text + "); keeping time by the clock";
}

// A buffer the device will not take: the clock keeps time to the end, and the report says it did.
TEST_F(TintPlayAnyDevice, ADeviceRefusingABufferHandsOverToTheClock)
{
    const std::string arguments = " --seconds 2 --sync-report --dll fake_refuses_waveOutPrepareHeader.dll";
    ChildProcess player = StartPlayer(Quote(Media("pcm16-2ch.wav")) + arguments);
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    const std::string said = Said(output), refusal = RefusalLine("a buffer");
    if (!refusal.empty()) {
        EXPECT_EQ(said.substr(0, said.find_first_of("\r\n")), refusal) << output;
    }
    EXPECT_NE(said.find("frames against the clock's position: "), std::string::npos) << output;
}

// A pause or a restart the device refuses: the clock takes over where the device was, so the pause
// still stands still and the restart still moves on.
TEST_F(TintPlayAnyDevice, ADeviceRefusingAPauseOrARestartHandsOverToTheClock)
{
    const struct {
        const char* dll;
        const char* refused;
    } cases[] = {
        {"fake_refuses_waveOutPause.dll", "to pause"},
        {"fake_refuses_waveOutRestart.dll", "to play on after a pause"},
    };
    const std::string wave = TempPath("tp-refusals.wav");
    ASSERT_TRUE(WriteBytes(wave, TaggedWave(30, 8000, "Long", "Player")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dll);
        ChildProcess player = StartPlayer(Quote(wave) + " --dll " + c.dll);
        HWND window = nullptr;
        ASSERT_TRUE(Within(5000, [&] { return (window = FindWindowW(L"TintPlayWindow", nullptr)) != nullptr; }));
        std::string playing;
        EXPECT_TRUE(Within(5000, [&] { return CaptionPosition(playing = WindowCaption()) == "0:01"; })) << playing;

        ResumeMoves(window, PauseHolds(window));

        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD exitCode;
        const std::string output = FinishChild(&player, &exitCode);
        EXPECT_EQ(exitCode, 0u) << output;
        EXPECT_EQ(Trimmed(Said(output)), RefusalLine(c.refused));
    }
}

// With the session's device, the device keeps time, and what the visualizer is sent follows what it
// plays: the figure printed is how far the device had moved on from the first frame of each 'vrnd' once
// it was painted. Without a device, the clock keeps time.
TEST_F(TintPlayAnyDevice, PlaysThroughTheSessionsDeviceOrByTheClock)
{
    ChildProcess player = StartPlayer(Quote(Media("pcm16-2ch.wav")) + " --seconds 2 --sync-report");
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    const std::string report = "tintplay: the visualizer's frames against the " +
                               std::string(SessionHasSound() ? "device's" : "clock's") + " position: ";
    const size_t at = output.find(report);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string line = Trimmed(output.substr(at, output.find('\n', at) - at));
    printf("%s sound server: %s\n", SessionHasSound() ? "with a" : "without a", line.c_str());
    EXPECT_EQ(output.find(kByTheClock) != std::string::npos, !SessionHasSound()) << output;
    EXPECT_EQ(Said(output).substr(0, line.size()), line) << "nothing else said: " << output;
    EXPECT_GT(atoi(line.c_str() + report.size()), 60) << "two seconds of frames at 60 a second, about";
}

// A read that fails midway is no end of the track: playing stops there with exit 5 and the system's
// reason, wherever the failure falls. The file is cut short under the player, three seconds in, as
// soon as its window shows (the ring reads about a second ahead); a read past the new end fails. The
// ring reads 1600 frames at a time here: a cut at a buffer's start fails its first read, one inside a
// buffer (or inside a frame) fails after a short read.
TEST_F(TintPlayAnyDevice, AReadFailingMidwayStopsPlayingWithTheSystemsReason)
{
    const uint32_t rate = 8000, frameBytes = 4;
    const struct {
        const char* name;
        uint32_t cutAt;  // bytes of samples left
    } cases[] = {
        {"at a buffer's start", 3 * rate * frameBytes},
        {"inside a buffer", (3 * rate + 700) * frameBytes},
        {"inside a frame", (3 * rate + 700) * frameBytes + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = TempPath("tp-cut-short.wav");
        ASSERT_TRUE(WriteBytes(wave, TaggedWave(20, rate, "Cut", "Short")));
        const size_t samples = DataSizeOffset(ReadBytes(wave)) + 4;
        ASSERT_GT(samples, 4u);
        HANDLE file = CreateFileW(WideFromUtf8(wave).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ChildProcess player = StartPlayer(Quote(wave));
        EXPECT_TRUE(Within(10000, [] { return FindWindowW(L"TintPlayWindow", nullptr) != nullptr; }));
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(samples + c.cutAt);
        EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
        DWORD exitCode;
        const std::string output = FinishChild(&player, &exitCode);
        EXPECT_EQ(exitCode, 5u) << output;
        EXPECT_EQ(Said(output), "tintplay: the file could not be read after " + std::to_string(c.cutAt / frameBytes) +
                                    " frames: " + SystemMessage(ERROR_HANDLE_EOF) + "\n");
    }
}

// An IMA ADPCM WAV, mono at 44.1 kHz in blocks of 256 bytes (505 frames each) as sox writes it, made
// block by block: silent blocks, then full-scale ones (half scale in a block's header, its first
// frame, then codes that climb to the top at the largest step and hold it), then the first tailBytes of
// one more; with a 'fact' chunk when factFrames is not 0.
std::string ImaAdpcmWave(int silentBlocks, int loudBlocks, size_t tailBytes, uint32_t factFrames)
{
    const std::string silent = std::string(4, '\0') + std::string(252, '\0');
    const std::string loud = std::string("\x00\x40\x58\x00", 4) + std::string(252, '\x77');  // 16384, step 88
    std::string samples;
    for (int i = 0; i < silentBlocks; ++i)
        samples += silent;
    for (int i = 0; i < loudBlocks; ++i)
        samples += loud;
    samples += loud.substr(0, tailBytes);
    std::string body = "WAVEfmt ";
    body += Le32(20);
    body += Le16(0x11);
    body += Le16(1);
    body += Le32(44100);
    body += Le32(22356);
    body += Le16(256);
    body += Le16(4);
    body += Le16(2);
    body += Le16(505);
    if (factFrames) {
        body += "fact";
        body += Le32(4);
        body += Le32(factFrames);
    }
    body += "data";
    body += Le32(uint32_t(samples.size()));
    body += samples;
    if (samples.size() % 2)
        body += '\0';
    std::string file = "RIFF";
    file += Le32(uint32_t(body.size()));
    return file + body;
}

// Through the audio codecs, exactly the frames the file holds: its 'fact' count, not the padding of the
// block after it (were a single frame of it played, the window would show it at the end); and a part
// block at the end of the data, which the codec cannot decode alone, is no error. The codec reads 17
// blocks at a time here.
TEST_F(TintPlayTest, AdpcmPlaysTheFramesItsChunksGive)
{
    const struct {
        const char* name;
        std::string wave;
        uint32_t colour;  // of the window at the end
    } cases[] = {
        {"silence to the 'fact' count, full scale after it", ImaAdpcmWave(64, 32, 0, 64 * 505), 0x000000},
        {"a part block alone in the last read", ImaAdpcmWave(0, 34, 100, 0), kBoth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = TempPath("tp-adpcm.wav"), shot = TempPath("tp-adpcm.png");
        ASSERT_TRUE(WriteBytes(wave, c.wave));
        DeleteFileW(WideFromUtf8(shot).c_str());
        ChildProcess player = StartPlayer(Quote(wave) + " --screenshot " + Quote(shot));
        DWORD exitCode;
        const std::string output = FinishChild(&player, &exitCode);
        EXPECT_EQ(exitCode, 0u) << output;
        EXPECT_EQ(Said(output), "");
        UINT width = 0, height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadImage(shot, &width, &height, &pixels));
        uint32_t first = 0;
        EXPECT_EQ(PixelsOtherThan(pixels, c.colour, 2, &first), 0u)
            << "pixels of another colour than " << Hex(c.colour) << "; one is " << Hex(first);
    }
}

// A 16-bit stereo 44.1 kHz WAV of the given length whose samples are a hole in the file: zeros that
// take no disk.
bool WriteSparseWave(const std::string& path, uint32_t seconds)
{
    const uint32_t dataBytes = seconds * 44100 * 4;
    std::string header = "RIFF";
    header += Le32(36 + dataBytes);
    header += "WAVE" + StereoPcmFormat(44100);
    header += "data";
    header += Le32(dataBytes);
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written;
    bool ok = WriteFile(file, header.data(), DWORD(header.size()), &written, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(header.size()) + dataBytes;
    ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

// Plays the file for a few seconds and returns the largest working set seen, in bytes.
size_t PeakWorkingSet(const std::string& path, DWORD* exitCode, std::string* output)
{
    ChildProcess player = StartPlayer(Quote(path) + " --seconds 3");
    size_t peak = 0;
    while (WaitForSingleObject(player.process, 100) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters = {};
        if (GetProcessMemoryInfo(player.process, &counters, sizeof counters)) {
            peak = counters.PeakWorkingSetSize > peak ? counters.PeakWorkingSetSize : peak;
            peak = counters.WorkingSetSize > peak ? counters.WorkingSetSize : peak;
        }
    }
    *output = FinishChild(&player, exitCode);
    return peak;
}

TEST_F(TintPlayTest, ATwoHourFilePlaysInTheMemoryOfATenSecondOne)
{
    const std::string shortFile = TempPath("tp-10s.wav"), longFile = TempPath("tp-2h.wav");
    ASSERT_TRUE(WriteSparseWave(shortFile, 10));
    ASSERT_TRUE(WriteSparseWave(longFile, 2 * 3600));
    DWORD shortExit, longExit;
    std::string shortOutput, longOutput;
    const size_t shortPeak = PeakWorkingSet(shortFile, &shortExit, &shortOutput);
    const size_t longPeak = PeakWorkingSet(longFile, &longExit, &longOutput);
    DeleteFileW(WideFromUtf8(longFile).c_str());
    printf("tintplay's working set: 10-second file %.1f MB, 2-hour file (1.27 GB of samples) %.1f MB\n",
           shortPeak / 1048576.0, longPeak / 1048576.0);
    EXPECT_EQ(shortExit, 0u) << shortOutput;
    EXPECT_EQ(longExit, 0u) << longOutput;
    ASSERT_GT(shortPeak, 0u) << "the working set could not be read";
    EXPECT_LT(longPeak, shortPeak + 4 * 1048576) << "the samples are streamed, not loaded";
}

// Streaming keeps no sample it has played: the working set read two and twelve seconds into the
// two-hour file is the same to within a megabyte.
TEST_F(TintPlayTest, ATwoHourFilesMemoryStaysFlatWhilePlaying)
{
    const std::string longFile = TempPath("tp-2h-flat.wav");
    ASSERT_TRUE(WriteSparseWave(longFile, 2 * 3600));
    const DWORD started = GetTickCount();
    ChildProcess player = StartPlayer(Quote(longFile) + " --seconds 13");
    const DWORD sampleAt[] = {2000, 12000};
    size_t workingSet[2] = {};
    for (int next = 0; next < 2 && WaitForSingleObject(player.process, 50) == WAIT_TIMEOUT;) {
        if (GetTickCount() - started < sampleAt[next])
            continue;
        PROCESS_MEMORY_COUNTERS counters = {};
        if (GetProcessMemoryInfo(player.process, &counters, sizeof counters))
            workingSet[next] = counters.WorkingSetSize;
        ++next;
    }
    DWORD exitCode;
    const std::string output = FinishChild(&player, &exitCode);
    DeleteFileW(WideFromUtf8(longFile).c_str());
    printf("tintplay's working set playing the 2-hour file: %.2f MB at 2 s, %.2f MB at 12 s\n",
           workingSet[0] / 1048576.0, workingSet[1] / 1048576.0);
    EXPECT_EQ(exitCode, 0u) << output;
    ASSERT_GT(workingSet[0], 0u) << "the working set at 2 s could not be read";
    ASSERT_GT(workingSet[1], 0u) << "the working set at 12 s could not be read";
    EXPECT_LT(workingSet[1], workingSet[0] + 1048576) << "grew while playing";
}

}  // namespace
