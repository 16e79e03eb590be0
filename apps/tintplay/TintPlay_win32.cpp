// tintplay: plays an audio file through the visualizer the way the player does: loads the library by
// file name, takes its registration, and drives the registered handler in a window of its own, with
// the samples streamed from disk as they play.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TintlampVersion.h"
#include "apps/common/MessagePump_win32.h"
#include "apps/common/StandardText_win32.h"
#include "apps/common/WinText.h"
#include "apps/tintplay/AudioSource_win32.h"
#include "apps/tintplay/MediaDecoder_win32.h"
#include "apps/tintplay/Playback_win32.h"
#include "apps/tintplay/PlayerWindow_win32.h"
#include "apps/tintplay/Screenshot_win32.h"
#include "apps/tintplay/TintPlayOptions.h"
#include "apps/tintplay/TrackTexts_win32.h"
#include "apps/tintplay/DemoTrack.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/LibraryFile_win32.h"
#include "apps/common/TrackText.h"
#include "apps/common/InstalledLibrary_win32.h"

namespace {

void Warn(const std::string& message)
{
    WriteStandardText(STD_ERROR_HANDLE, "tintplay: " + message + "\n");
}

int Fail(const std::string& message, int code)
{
    Warn(message);
    return code;
}

std::vector<std::wstring> Arguments()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i)
        args.push_back(argv[i]);
    LocalFree(argv);
    return args;
}

struct Player {
    PlayerHost host;
    PlayerWindow window;
    Playback playback;
    bool paused;
};

void TogglePause(Player* player)
{
    player->paused = !player->paused;
    SetPaused(&player->playback, player->paused);
    SendVisual(&player->host, FourCC(player->paused ? "vpau" : "vunp"));
}

// Plays until the end, --seconds, or the window closes; returns the exit code.
int Play(const TintPlayOptions& options, AudioSource* source, const TrackTexts& texts, double duration)
{
    Player player = {};
    std::string error;
    const std::wstring dll = options.dllPath.empty() ? FindInstalledLibrary() : options.dllPath;
    if (!StartPlugin(dll, &player.host, &error))
        return Fail(error, kExitLibrary);
    if (!OpenPlayerWindow(&player.window, &player.host)) {
        const DWORD why = GetLastError();  // before the plug-in's end changes it
        StopPlugin(&player.host);
        return Fail("cannot open a window: " + SystemMessage(why), kExitSystem);
    }

    // The texts go to the library as UTF-8, which it carries unchanged, so no character is lost to the
    // code page. A text longer than its field keeps the field's 255 bytes: the library keeps 254 of them,
    // so a reader sees every cut text at the library's limit (and drops the character the cut split)
    // rather than a shorter text it cannot tell from a whole one.
    TrackRecord track = MakeTrackRecord(texts.title, texts.artist, texts.album);
    TrackMessageRecord play = {&track};
    SendVisual(&player.host, FourCC("vply"), &play);
    StartPlayback(&player.playback, source);

    const double rate = source->samples.format.sampleRate;
    const bool wantShot = !options.screenshotPath.empty();
    bool shotTaken = false;
    int result = kExitPlayed;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    auto elapsed = [&] {
        QueryPerformanceCounter(&now);
        return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    };
    // The track's part of the window's title in the window's UTF-16 once; only the clock changes.
    const std::wstring caption = WideFromUtf8(TrackCaption(texts.title, texts.artist));
    double nextFrame = 0, nextTitle = 0;
    RenderData frame;
    SyncFigures sync = {};
    for (;;) {
        PumpMessages();
        for (; player.window.pauseToggles > 0; --player.window.pauseToggles)
            TogglePause(&player);
        ServicePlayback(&player.playback);
        const uint64_t played = PlayedFrames(&player.playback);
        const double position = double(played) / rate;
        if (wantShot && !shotTaken && options.screenshotAt >= 0 && position >= options.screenshotAt) {
            shotTaken = true;
            if (!SaveScreenshot(player.window.window, options.screenshotPath, options.screenshotFormat, &error)) {
                result = Fail(error, kExitScreenshot);
                break;
            }
        }
        if (player.window.closing || PlaybackFinished(&player.playback) ||
            (options.seconds >= 0 && position >= options.seconds))
            break;
        const double t = elapsed();
        if (t >= nextFrame) {
            nextFrame = t + 1.0 / 60;
            if (player.paused) {
                SendVisual(&player.host, FourCC("null"));
            } else {
                FillWaveform(&player.playback, played, &frame);
                RenderRecord render = {&frame};
                SendVisual(&player.host, FourCC("vrnd"), &render);
                if (options.syncReport)
                    AddSyncDistance(&sync, played, PlayedFrames(&player.playback));
            }
        }
        if (t >= nextTitle) {
            nextTitle = t + 0.25;
            const double shown = duration > position ? duration : position;
            SetPlayerTitle(&player.window, WindowTitle(caption, position, shown, player.paused));
        }
        const double wait = nextFrame - elapsed();
        if (wait > 0)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(wait * 1000) + 1, QS_ALLINPUT);
    }
    if (result == kExitPlayed && wantShot && !shotTaken &&
        !SaveScreenshot(player.window.window, options.screenshotPath, options.screenshotFormat, &error))
        result = Fail(error, kExitScreenshot);
    if (result == kExitPlayed && !player.playback.readError.empty())
        result = Fail(player.playback.readError, kExitSystem);
    if (options.syncReport)
        WriteStandardText(STD_OUTPUT_HANDLE,
                          SyncReportText(sync, source->samples.format.sampleRate, player.playback.useDevice) + "\n");
    // The order of ending: the device, then the decoder at once (its threads end while the rest is
    // undone), the visualizer, the window; Media Foundation last of all, in main.
    StopPlayback(&player.playback);
    CloseAudioSource(source);
    SendVisual(&player.host, FourCC("vstp"));
    StopPlugin(&player.host);
    ClosePlayerWindow(&player.window);
    return result;
}

int Run()
{
    TintPlayOptions options;
    std::string error;
    if (!ParseTintPlayOptions(Arguments(), &options, &error))
        return Fail(error + " (see tintplay --help)", kExitUsage);
    if (options.help) {
        WriteStandardText(STD_OUTPUT_HANDLE, kTintPlayUsage);
        return kExitPlayed;
    }
    if (options.version) {
        WriteStandardText(STD_OUTPUT_HANDLE, "tintplay " TINTLAMP_VERSION_TEXT "\n");
        return kExitPlayed;
    }
    if (!options.screenshotPath.empty() && !CheckScreenshotPath(options.screenshotPath, &error))
        return Fail(error, kExitScreenshot);

    AudioSource source;
    TrackTexts texts;
    const std::vector<uint8_t> demo = options.filePath.empty() ? MakeDemoWave() : std::vector<uint8_t>();
    const std::string name = Utf8FromWide(options.filePath);
    if (options.filePath.empty()) {
        if (!OpenAudioMemory(demo, &source, &error))
            return Fail("the built-in track: " + error, kExitFileRefused);
        texts = TagTexts(source.tags);
    } else {
        if (!OpenAudioFile(options.filePath, &source, &error))
            return Fail(name + ": " + error, kExitFileRefused);
        texts = ReadTrackTexts(source.bytes, options.filePath, source.tags);
        if (texts.title.empty())
            texts.title = Utf8FromWide(FileTitle(options.filePath));
    }
    const double duration = double(source.frames) / source.samples.format.sampleRate;
    if (source.frames && !CheckOptionsForTrack(options, duration, &error)) {
        CloseAudioSource(&source);
        return Fail(error + " (see tintplay --help)", kExitUsage);
    }
    if (!source.warning.empty())
        Warn(name + ": " + source.warning);
    const int result = Play(options, &source, texts, duration);
    CloseAudioSource(&source);
    return result;
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = Run();
    // Every decoder is closed by now; Media Foundation's threads are waited for before the process ends.
    StopMediaFoundation();
    CoUninitialize();
    return result;
}
