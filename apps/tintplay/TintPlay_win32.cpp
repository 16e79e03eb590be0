// tintplay: plays a PCM WAV file through the visualizer the way the player does: loads the library
// by file name, takes its registration, and drives the registered handler in a window of its own.
#include <windows.h>
#include <mmsystem.h>
#include <wincodec.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/HostMessages.h"
#include "WaveFile.h"

namespace {

using EntryPoint = int32_t(__cdecl*)(uint32_t code, void* record);

struct Options {
    std::string wavePath;  // empty: the built-in track
    std::string dllPath;
    double seconds = -1;  // stop after this much playing time; negative: at the end of the track
    std::string screenshotPath;
    double screenshotAt = -1;  // negative: at the end
};

struct Plugin {
    HMODULE module;
    EntryPoint entry;
    RegistrationRecord registration;
    bool registered;
    void* context;  // the handler's instance
};

struct Playback {
    HWND window;
    bool shown;      // the handler has a window to draw in
    bool paused;
    bool closing;    // the user closed the window
    bool useDevice;  // wave-out plays and keeps time; else the clock does
    HWAVEOUT out;
    WAVEHDR header;
    LARGE_INTEGER frequency, start;
    double pausedSince, pausedTotal;
    double devicePosition, deviceMoved;  // the device's last position, and when it last moved
};

Plugin s_Plugin;
Playback s_Playback;
const WaveAudio* s_Audio;

int Fail(const std::string& message, int code = 1)
{
    fprintf(stderr, "tintplay: %s\n", message.c_str());
    return code;
}

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

int32_t Send(uint32_t code, void* record = nullptr)
{
    VisualHandler handler = s_Plugin.registration.handler;
    return handler(code, record, s_Plugin.context);
}

int32_t __cdecl AcceptRegistration(HostCookie, uint32_t code, void* block)
{
    auto* registration = static_cast<const RegistrationBlock*>(block);
    if (code != FourCC("rvis") || !block || registration->header.blockSize != sizeof(RegistrationBlock))
        return kResultNotHandled;
    s_Plugin.registration = registration->record;
    s_Plugin.registered = registration->record.handler != nullptr;
    return s_Plugin.registered ? kResultDone : kResultNotHandled;
}

bool LoadPlugin(const std::string& path, std::string* error)
{
    s_Plugin.module = LoadLibraryA(path.c_str());
    if (!s_Plugin.module) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    s_Plugin.entry = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(s_Plugin.module, "iTunesPluginMain")));
    if (!s_Plugin.entry) {
        *error = path + " has no iTunesPluginMain export";
        return false;
    }
    EntryInitRecord init = {};
    init.cookie = 0x7470;
    init.callback = AcceptRegistration;
    int32_t result = s_Plugin.entry(FourCC("init"), &init);
    if (result != 0) {
        *error = "iTunesPluginMain('init') returned " + std::to_string(result);
        return false;
    }
    if (!s_Plugin.registered) {
        *error = path + " did not register a visualizer";
        return false;
    }
    HandlerInitRecord handlerInit = {};
    result = Send(FourCC("init"), &handlerInit);
    if (result != 0) {
        *error = "the visual handler's 'init' returned " + std::to_string(result);
        return false;
    }
    s_Plugin.context = handlerInit.context;
    return true;
}

double Elapsed()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - s_Playback.start.QuadPart) / double(s_Playback.frequency.QuadPart);
}

void StartAudio(const WaveAudio& audio)
{
    QueryPerformanceFrequency(&s_Playback.frequency);
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = audio.format.channels;
    format.nSamplesPerSec = audio.format.sampleRate;
    format.wBitsPerSample = audio.format.bitsPerSample;
    format.nBlockAlign = audio.format.blockAlign;
    format.nAvgBytesPerSec = audio.format.sampleRate * audio.format.blockAlign;
    s_Playback.useDevice = waveOutGetNumDevs() > 0 &&
                           waveOutOpen(&s_Playback.out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (s_Playback.useDevice) {
        s_Playback.header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(audio.samples.data()));
        s_Playback.header.dwBufferLength = DWORD(audio.samples.size());
        waveOutPrepareHeader(s_Playback.out, &s_Playback.header, sizeof s_Playback.header);
        waveOutWrite(s_Playback.out, &s_Playback.header, sizeof s_Playback.header);
    } else {
        printf("tintplay: no audio device; keeping time by the clock\n");
        fflush(stdout);
    }
    QueryPerformanceCounter(&s_Playback.start);
}

void StopAudio()
{
    if (!s_Playback.useDevice)
        return;
    waveOutReset(s_Playback.out);
    waveOutUnprepareHeader(s_Playback.out, &s_Playback.header, sizeof s_Playback.header);
    waveOutClose(s_Playback.out);
}

// From the device's position on, the clock keeps time: for a device that stopped moving.
void KeepTimeByClock(double position)
{
    StopAudio();
    s_Playback.useDevice = false;
    s_Playback.pausedTotal = Elapsed() - position;
    printf("tintplay: the audio device stopped playing; keeping time by the clock\n");
    fflush(stdout);
}

// Seconds of the track played so far.
double Position()
{
    if (s_Playback.useDevice) {
        MMTIME time = {};
        time.wType = TIME_BYTES;
        waveOutGetPosition(s_Playback.out, &time, sizeof time);
        double position = double(time.u.cb / s_Audio->format.blockAlign) / s_Audio->format.sampleRate;
        if (position != s_Playback.devicePosition || s_Playback.paused) {
            s_Playback.devicePosition = position;
            s_Playback.deviceMoved = Elapsed();
        } else if (Elapsed() - s_Playback.deviceMoved > 2) {
            KeepTimeByClock(position);
        }
        return position;
    }
    double paused = s_Playback.pausedTotal + (s_Playback.paused ? Elapsed() - s_Playback.pausedSince : 0);
    return Elapsed() - paused;
}

void TogglePause()
{
    s_Playback.paused = !s_Playback.paused;
    if (s_Playback.useDevice) {
        if (s_Playback.paused)
            waveOutPause(s_Playback.out);
        else
            waveOutRestart(s_Playback.out);
    } else if (s_Playback.paused) {
        s_Playback.pausedSince = Elapsed();
    } else {
        s_Playback.pausedTotal += Elapsed() - s_Playback.pausedSince;
    }
    Send(FourCC(s_Playback.paused ? "vpau" : "vunp"));
}

int16_t Clamp16(LONG value)
{
    return int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

void SendWindow(uint32_t code)
{
    RECT client;
    GetClientRect(s_Playback.window, &client);
    WindowRecord record = {s_Playback.window,
                           {Clamp16(client.top), Clamp16(client.left), Clamp16(client.bottom), Clamp16(client.right)}};
    Send(code, &record);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The registered limits are for the drawing area; the frame comes on top of them.
        const RegistrationRecord& r = s_Plugin.registration;
        RECT least = {0, 0, r.minWidth, r.minHeight}, most = {0, 0, r.maxWidth, r.maxHeight};
        DWORD style = DWORD(GetWindowLongA(window, GWL_STYLE));
        AdjustWindowRect(&least, style, FALSE);
        AdjustWindowRect(&most, style, FALSE);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {least.right - least.left, least.bottom - least.top};
        info->ptMaxTrackSize = {most.right - most.left, most.bottom - most.top};
        return 0;
    }
    case WM_SIZE:
        if (!s_Plugin.context || !IsWindowVisible(window))
            break;
        if (wParam == SIZE_MINIMIZED) {
            if (s_Playback.shown)
                Send(FourCC("hide"));
            s_Playback.shown = false;
        } else {
            SendWindow(FourCC(s_Playback.shown ? "swin" : "show"));
            s_Playback.shown = true;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the visualizer paints the whole area
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (s_Playback.shown)
            Send(FourCC("vupd"));
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            TogglePause();
        return 0;
    case WM_CLOSE:
        s_Playback.closing = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreatePlayerWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = "TintPlayWindow";
    RegisterClassA(&windowClass);
    RECT frame = {0, 0, 480, 320};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowA("TintPlayWindow", "tintplay", WS_OVERLAPPEDWINDOW, 60, 60, frame.right - frame.left,
                         frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), int(wide.size()));
    wide.resize(n > 0 ? size_t(n - 1) : 0);
    return wide;
}

template <typename T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The window's drawing area as a PNG, encoded by the platform's imaging component.
bool SaveScreenshot(HWND window, const std::string& path, std::string* error)
{
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right, height = client.bottom;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC windowDC = GetDC(window);
    HDC memoryDC = CreateCompatibleDC(windowDC);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memoryDC, bitmap);
    BitBlt(memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    SelectObject(memoryDC, previous);
    DeleteDC(memoryDC);
    ReleaseDC(window, windowDC);

    IWICImagingFactory* factory = nullptr;
    IWICBitmap* source = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* properties = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    const std::wstring widePath = Wide(path);
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateBitmapFromMemory(UINT(width), UINT(height), GUID_WICPixelFormat32bppBGR, UINT(width * 4),
                                             UINT(width * 4 * height), static_cast<BYTE*>(bits), &source);
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(widePath.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &properties);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(properties);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(UINT(width), UINT(height));
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr))
        hr = frame->WriteSource(source, nullptr);
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    Release(properties);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(source);
    Release(factory);
    DeleteObject(bitmap);
    if (FAILED(hr)) {
        char code[16];
        snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        *error = "cannot save the screenshot " + path + " (" + code + ")";
        return false;
    }
    return true;
}

void SetTrackText(uint8_t* field, const std::string& text)
{
    size_t n = text.size() < 255 ? text.size() : 255;
    field[0] = uint8_t(n);
    memcpy(field + 1, text.data(), n);
}

std::string Clock(double seconds)
{
    int whole = int(seconds);
    char text[16];
    snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

void ShowPosition(const TrackTags& tags, double position, double duration)
{
    std::string title = tags.title + " - " + tags.artist + "  " + Clock(position) + " / " + Clock(duration) +
                        (s_Playback.paused ? "  (paused)" : "") + "  - Lumawinky";
    SetWindowTextW(s_Playback.window, Wide(title).c_str());
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int Play(const Options& options, const WaveAudio& audio)
{
    s_Audio = &audio;
    std::string error;
    std::string dll = options.dllPath.empty() ? ProgramDirectory() + "iTunesTintlamp.dll" : options.dllPath;
    if (!LoadPlugin(dll, &error))
        return Fail(error);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    s_Playback.window = CreatePlayerWindow();
    ShowWindow(s_Playback.window, SW_SHOWNORMAL);  // its first WM_SIZE may already send 'show'
    if (!s_Playback.shown) {
        SendWindow(FourCC("show"));
        s_Playback.shown = true;
    }
    UpdateWindow(s_Playback.window);

    TrackRecord track = {};
    SetTrackText(track.title, audio.tags.title);
    SetTrackText(track.artist, audio.tags.artist);
    SetTrackText(track.album, audio.tags.album);
    TrackMessageRecord play = {&track};
    Send(FourCC("vply"), &play);
    StartAudio(audio);

    const double duration = DurationSeconds(audio);
    const double end = options.seconds >= 0 && options.seconds < duration ? options.seconds : duration;
    const double frameTime = 1.0 / 60;
    bool screenshotTaken = false;
    int result = 0;
    double nextFrame = 0, nextTitle = 0;
    RenderData frame;
    for (;;) {
        PumpMessages();
        double position = Position();
        if (s_Playback.closing || position >= end)
            break;
        if (!screenshotTaken && !options.screenshotPath.empty() && options.screenshotAt >= 0 &&
            position >= options.screenshotAt) {
            screenshotTaken = true;
            if (!SaveScreenshot(s_Playback.window, options.screenshotPath, &error)) {
                result = Fail(error);
                break;
            }
        }
        double now = Elapsed();
        if (now >= nextFrame) {
            nextFrame = now + frameTime;
            if (s_Playback.paused) {
                Send(FourCC("null"));
            } else {
                FillRenderData(audio, uint64_t(position * audio.format.sampleRate), &frame);
                RenderRecord render = {&frame};
                Send(FourCC("vrnd"), &render);
            }
        }
        if (now >= nextTitle) {
            nextTitle = now + 0.25;
            ShowPosition(audio.tags, position, duration);
        }
        double wait = nextFrame - Elapsed();
        if (wait > 0)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(wait * 1000) + 1, QS_ALLINPUT);
    }
    if (result == 0 && !screenshotTaken && !options.screenshotPath.empty()) {
        if (!SaveScreenshot(s_Playback.window, options.screenshotPath, &error))
            result = Fail(error);
    }
    StopAudio();
    Send(FourCC("vstp"));
    Send(FourCC("clr "));
    s_Plugin.entry(FourCC("clr "), nullptr);
    DestroyWindow(s_Playback.window);
    FreeLibrary(s_Plugin.module);
    CoUninitialize();
    return result;
}

const char kUsage[] =
    "usage: tintplay [FILE.wav] [--dll PATH] [--seconds N] [--screenshot FILE.png] [--screenshot-at T]\n"
    "Plays an 8- or 16-bit PCM WAV (the built-in demo track without a file) through the Lumawinky\n"
    "visualizer in iTunesTintlamp.dll. Space pauses and resumes; closing the window stops.\n";

bool ParseNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && *value >= 0;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--dll" && hasValue) {
            options->dllPath = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            if (!ParseNumber(argv[++i], &options->seconds)) {
                *error = "--seconds needs a number of seconds";
                return false;
            }
        } else if (arg == "--screenshot" && hasValue) {
            options->screenshotPath = argv[++i];
        } else if (arg == "--screenshot-at" && hasValue) {
            if (!ParseNumber(argv[++i], &options->screenshotAt)) {
                *error = "--screenshot-at needs a number of seconds";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg + (hasValue ? "" : " (or its value is missing)");
            return false;
        } else if (options->wavePath.empty()) {
            options->wavePath = arg;
        } else {
            *error = "one file at a time";
            return false;
        }
    }
    if (options->screenshotAt >= 0 && options->screenshotPath.empty()) {
        *error = "--screenshot-at needs --screenshot FILE.png";
        return false;
    }
    return true;
}

std::string FileTitle(const std::string& path)
{
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s", kUsage);
        return 0;
    }
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Fail(error + " (see tintplay --help)", 2);

    WaveAudio audio;
    if (options.wavePath.empty()) {
        std::vector<uint8_t> demo = MakeDemoWave();
        if (!LoadWaveMemory(demo, &audio, &error))
            return Fail("the built-in track: " + error);
    } else {
        if (!LoadWaveFile(options.wavePath, &audio, &error))
            return Fail(options.wavePath + ": " + error);
        if (audio.tags.title.empty())
            audio.tags.title = FileTitle(options.wavePath);
    }
    return Play(options, audio);
}
