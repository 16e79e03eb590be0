// Media Foundation's source reader, reached through LoadLibraryExW and GetProcAddress.
#include "apps/tintplay/MediaDecoder_win32.h"

#include <windows.h>
#include <tlhelp32.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/WinText.h"
#include "apps/tintplay/ComRelease_win32.h"

namespace {

struct MediaFoundation {
    bool tried, started;
    HRESULT(WINAPI* startup)(ULONG version, DWORD flags);
    HRESULT(WINAPI* shutdown)();
    HRESULT(WINAPI* createMediaType)(IMFMediaType** type);
    HRESULT(WINAPI* createWaveFormat)(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size, UINT32 flags);
    HRESULT(WINAPI* createByteStream)(IStream* stream, IMFByteStream** byteStream);
    HRESULT(WINAPI* createResolver)(IMFSourceResolver** resolver);
    HRESULT(WINAPI* createReader)(IMFMediaSource* source, IMFAttributes* attributes, IMFSourceReader** reader);
    std::string missing;  // why it cannot be used, when it cannot
    std::vector<DWORD> threadsBefore;  // of this process when it was started, sorted
    std::vector<DWORD> threads;        // those its decoders started, as seen once each had opened
};

MediaFoundation s_Media;

// The ids of this process's threads now, sorted; empty when the system will not say.
std::vector<DWORD> ProcessThreads()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Notes the threads that have appeared since Media Foundation started: a decoder's, once it has opened
// (the sound device's, started later, are not Media Foundation's to wait for).
void NoteDecoderThreads()
{
    for (DWORD id : ProcessThreads())
        if (!std::binary_search(s_Media.threadsBefore.begin(), s_Media.threadsBefore.end(), id) &&
            std::find(s_Media.threads.begin(), s_Media.threads.end(), id) == s_Media.threads.end())
            s_Media.threads.push_back(id);
}

// Waits, up to timeoutMs in all, for the threads noted to end: a decoder's threads still ending while
// the process exits have crashed it in their last free().
void WaitForDecoderThreads(DWORD timeoutMs)
{
    std::vector<HANDLE> running;
    for (DWORD id : s_Media.threads)
        if (id != GetCurrentThreadId())
            if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id))
                running.push_back(thread);
    const DWORD start = GetTickCount();
    for (HANDLE thread : running) {
        const DWORD spent = GetTickCount() - start;
        WaitForSingleObject(thread, spent < timeoutMs ? timeoutMs - spent : 0);
        CloseHandle(thread);
    }
    s_Media.threads.clear();
}

template <typename Function>
bool Find(HMODULE module, const char* name, Function* function)
{
    *function = FindExport<Function>(module, name);
    return *function != nullptr;
}

// Loads and starts Media Foundation once; the libraries stay loaded until the program ends.
bool StartMediaFoundation()
{
    if (s_Media.tried)
        return s_Media.started;
    s_Media.tried = true;
    // From System32 only: the program's own folder, searched first by LoadLibraryW, may hold a
    // planted mfplat.dll beside an unzipped release.
    HMODULE platform = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!platform) {
        s_Media.missing = "mfplat.dll: " + SystemMessage(GetLastError());
        return false;
    }
    HMODULE readers = LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!readers) {
        s_Media.missing = "mfreadwrite.dll: " + SystemMessage(GetLastError());
        return false;
    }
    if (!Find(platform, "MFStartup", &s_Media.startup) || !Find(platform, "MFShutdown", &s_Media.shutdown) ||
        !Find(platform, "MFCreateMediaType", &s_Media.createMediaType) ||
        !Find(platform, "MFCreateWaveFormatExFromMFMediaType", &s_Media.createWaveFormat) ||
        !Find(platform, "MFCreateMFByteStreamOnStream", &s_Media.createByteStream) ||
        !Find(platform, "MFCreateSourceResolver", &s_Media.createResolver) ||
        !Find(readers, "MFCreateSourceReaderFromMediaSource", &s_Media.createReader)) {
        s_Media.missing = "its libraries lack the source reader's functions";
        return false;
    }
    s_Media.threadsBefore = ProcessThreads();
    HRESULT hr = s_Media.startup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(hr)) {
        s_Media.missing = "it does not start: " + SystemMessage(DWORD(hr));
        return false;
    }
    s_Media.started = true;
    return true;
}

// The media source for the stream's bytes, its handler chosen by the name's extension (and, where
// the system does so, by the bytes); nothing is opened by the name.
HRESULT OpenMediaSource(IStream* stream, const std::wstring& name, IMFMediaSource** source)
{
    IMFByteStream* bytes = nullptr;
    IMFSourceResolver* resolver = nullptr;
    IUnknown* object = nullptr;
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    HRESULT hr = s_Media.createByteStream(stream, &bytes);
    if (SUCCEEDED(hr))
        hr = s_Media.createResolver(&resolver);
    if (SUCCEEDED(hr))
        hr = resolver->CreateObjectFromByteStream(bytes, name.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                                  &object);
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
    Release(object);
    Release(resolver);
    Release(bytes);
    return hr;
}

IMFSourceReader* Reader(MediaDecoder* decoder)
{
    return static_cast<IMFSourceReader*>(decoder->reader);
}

}  // namespace

void StopMediaFoundation()
{
    if (!s_Media.started)
        return;
    s_Media.shutdown();
    s_Media.started = false;
    WaitForDecoderThreads(2000);
}

bool OpenMediaDecoder(IStream* stream, const std::wstring& name, MediaDecoder* decoder, bool* missing,
                      std::string* error)
{
    *decoder = {};
    *missing = false;
    if (!StartMediaFoundation()) {
        *missing = true;
        *error = "Media Foundation is not available (" + s_Media.missing + ")";
        return false;
    }
    IMFSourceReader* reader = nullptr;
    IMFMediaType* wanted = nullptr;
    IMFMediaType* current = nullptr;
    WAVEFORMATEX* wave = nullptr;
    UINT32 waveSize = 0;
    const DWORD audio = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    const char* step = "it cannot be opened";
    IMFMediaSource* source = nullptr;
    HRESULT hr = OpenMediaSource(stream, name, &source);
    // The reader shuts the source down when it is released.
    if (SUCCEEDED(hr))
        hr = s_Media.createReader(source, nullptr, &reader);
    if (SUCCEEDED(hr)) {
        step = "it has no audio stream";
        hr = reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
        if (SUCCEEDED(hr))
            hr = reader->SetStreamSelection(audio, TRUE);
    }
    // Ask for 16-bit PCM and let the reader put the decoder in front; the native type is not
    // consulted (some decoders report PCM there for an MP3).
    if (SUCCEEDED(hr)) {
        step = "it cannot be decoded to PCM";
        hr = s_Media.createMediaType(&wanted);
    }
    if (SUCCEEDED(hr))
        hr = wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (SUCCEEDED(hr))
        hr = wanted->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr))
        hr = reader->SetCurrentMediaType(audio, nullptr, wanted);
    if (SUCCEEDED(hr))
        hr = reader->GetCurrentMediaType(audio, &current);
    if (SUCCEEDED(hr))
        hr = s_Media.createWaveFormat(current, &wave, &waveSize, 0);
    if (SUCCEEDED(hr)) {
        WaveFormat& f = decoder->format;
        f.formatTag = kFormatPcm;
        f.channels = wave->nChannels;
        f.sampleRate = wave->nSamplesPerSec;
        f.bitsPerSample = 16;
        f.blockAlign = uint16_t(2 * wave->nChannels);
        f.bytesPerSecond = f.sampleRate * f.blockAlign;
        const WORD bits = wave->wBitsPerSample;
        CoTaskMemFree(wave);
        SampleType type;
        std::string why;
        if (bits != 16 || !PlayableSampleType(f, &type, &why)) {
            hr = E_FAIL;
            step = "its decoded audio is not playable here";
        }
    }
    if (SUCCEEDED(hr)) {
        PROPVARIANT duration;
        PropVariantInit(&duration);
        if (SUCCEEDED(reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION,
                                                      &duration)) &&
            duration.vt == VT_UI8)
            decoder->frames = duration.uhVal.QuadPart * decoder->format.sampleRate / 10000000;
        PropVariantClear(&duration);
    }
    Release(current);
    Release(wanted);
    if (FAILED(hr) && source && !reader)
        source->Shutdown();
    Release(source);
    if (FAILED(hr)) {
        Release(reader);
        *error = std::string(step) + ": " + SystemMessage(DWORD(hr));
        return false;
    }
    decoder->reader = reader;
    NoteDecoderThreads();
    return true;
}

size_t ReadDecodedFrames(MediaDecoder* decoder, uint8_t* out, size_t maxFrames, std::string* error)
{
    const size_t frameBytes = decoder->format.blockAlign;
    size_t done = 0;
    while (done < maxFrames) {
        if (WholePendingFrames(decoder->pending, frameBytes)) {
            done += TakePendingFrames(&decoder->pending, frameBytes, out + done * frameBytes, maxFrames - done);
            continue;
        }
        if (decoder->ended)
            break;
        DropTakenBytes(&decoder->pending);
        DWORD stream = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        HRESULT hr = Reader(decoder)->ReadSample(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), 0, &stream, &flags,
                                                 &time, &sample);
        if (FAILED(hr)) {
            *error = "decoding stopped: " + SystemMessage(DWORD(hr));
            decoder->ended = true;
            break;
        }
        if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR))
            decoder->ended = true;
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            *error = "the stream changed its format midway; playing stops there";
            decoder->ended = true;
        }
        if (!sample)
            continue;
        IMFMediaBuffer* buffer = nullptr;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) && SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            decoder->pending.bytes.insert(decoder->pending.bytes.end(), data, data + length);
            buffer->Unlock();
        }
        Release(buffer);
        Release(sample);
    }
    return done;
}

void CloseMediaDecoder(MediaDecoder* decoder)
{
    IMFSourceReader* reader = Reader(decoder);
    Release(reader);
    *decoder = {};
}
