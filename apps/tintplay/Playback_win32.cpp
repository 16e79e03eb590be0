// The ring of buffers, wave-out, and the clock that stands in for a device.
#include "apps/tintplay/Playback_win32.h"

#include <mmreg.h>

#include <cstdio>
#include <cstring>

namespace {

// Reads a track into a ring of buffers ahead of the play position and, when a device opened,
// queues each buffer to wave-out as it is filled. StartPlayback opens the device and fills the
// ring; ServicePlayback, called repeatedly, checks that the device still moves and refills what
// has been played. Refilling and the end test both go by PlayedFrames, which reads the device's
// counter or, while useDevice is false, the clock. Times are in seconds since start, so frequency
// and start have to be set before Now is called.
double Now(const Playback* p)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - p->start.QuadPart) / double(p->frequency.QuadPart);
}

void Say(const std::string& text)
{
    // Warnings, not output: standard error, so a script reading tintplay's output never gets them.
    fprintf(stderr, "tintplay: %s\n", text.c_str());
    fflush(stderr);
}

// Notes the first call the device refused, in words; ServicePlayback hands over to the clock.
void Refused(Playback* p, const char* what, MMRESULT result)
{
    // A later refusal does not overwrite the first, so the message ServicePlayback prints names
    // the call that failed first.
    if (!p->deviceRefused.empty())
        return;
    char text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || !text[0])
        snprintf(text, sizeof text, "error %u", unsigned(result));
    p->deviceRefused = std::string("the audio device refused ") + what + " (" + text + ")";
}

// The device opened for the format, with its header as wave-out wants it.
bool OpenDevice(Playback* p, const DeviceFormat& d)
{
    WAVEFORMATEXTENSIBLE header = {};
    header.Format.wFormatTag = d.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    header.Format.nChannels = d.channels;
    header.Format.nSamplesPerSec = d.sampleRate;
    header.Format.nBlockAlign = d.blockAlign;
    header.Format.nAvgBytesPerSec = d.sampleRate * d.blockAlign;
    header.Format.wBitsPerSample = d.bitsPerSample;
    if (d.extensible) {
        // The bytes that follow the basic header: 2 for the valid bits, 4 for the channel mask, 16
        // for the GUID.
        header.Format.cbSize = 22;
        header.Samples.wValidBitsPerSample = d.validBits;
        header.dwChannelMask = d.channelMask;
        uint8_t guid[16];  // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT
        StandardSubFormat(d.floatSamples ? kFormatFloat : kFormatPcm, guid);
        static_assert(sizeof header.SubFormat == sizeof guid, "a GUID's bytes");
        memcpy(&header.SubFormat, guid, sizeof guid);
    }
    // There is no callback: ServicePlayback polls each header's WHDR_DONE flag to learn that a
    // buffer was given back.
    return waveOutOpen(&p->out, WAVE_MAPPER, &header.Format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

// The file's own format first; a device that refuses it gets 16-bit PCM, mono or stereo.
bool OpenAnyDevice(Playback* p)
{
    if (waveOutGetNumDevs() == 0)
        return false;
    if (OpenDevice(p, OwnDeviceFormat(p->source->samples)))
        return true;
    const DeviceFormat pcm = Pcm16DeviceFormat(p->source->samples.format);
    // Stays true even if the second open fails; that does no harm, as nothing is queued while
    // useDevice is false.
    p->convert = true;
    p->deviceChannels = pcm.channels;
    return OpenDevice(p, pcm);
}

void CloseDevice(Playback* p)
{
    // The reset makes the device give back the buffers it still holds; a header still queued
    // cannot be unprepared, nor the device closed.
    waveOutReset(p->out);
    for (RingBuffer& b : p->ring)
        if (b.header.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(p->out, &b.header, sizeof b.header);
    waveOutClose(p->out);
    p->out = nullptr;
    p->useDevice = false;
}

void Queue(Playback* p, RingBuffer* b)
{
    WAVEHDR& h = b->header;
    // A refilled buffer's header is still prepared from its last round. It is unprepared before it
    // is cleared, since clearing loses the flag that says so.
    if (h.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(p->out, &h, sizeof h);
    h = {};
    const size_t count = b->span.frameCount;
    if (p->convert) {
        ConvertToPcm16(p->source->samples, b->frames.data(), count, p->deviceChannels, b->device.data());
        h.lpData = reinterpret_cast<LPSTR>(b->device.data());
        // For 9600 frames of 24-bit stereo, 57600 bytes from the source become 9600 * 2 * 2 =
        // 38400 here.
        h.dwBufferLength = DWORD(count * p->deviceChannels * 2);
    } else {
        h.lpData = reinterpret_cast<LPSTR>(b->frames.data());
        h.dwBufferLength = DWORD(count * p->source->samples.format.blockAlign);
    }
    MMRESULT result = waveOutPrepareHeader(p->out, &h, sizeof h);
    if (result == MMSYSERR_NOERROR)
        result = waveOutWrite(p->out, &h, sizeof h);
    b->queued = result == MMSYSERR_NOERROR;
    if (!b->queued)
        Refused(p, "a buffer", result);
}

void Fill(Playback* p, RingBuffer* b)
{
    b->span.frameCount = 0;
    b->queued = false;
    if (p->sourceEnded)
        return;
    std::string error;
    const size_t got = ReadAudioFrames(p->source, b->frames.data(), p->bufferFrames, &error);
    // A short read counts as the end of the track, with or without an error; the frames it did
    // give are still played.
    if (got < p->bufferFrames) {
        p->sourceEnded = true;
        p->readError = error;
    }
    if (got == 0)
        return;
    // Spans follow on from each other: with 9600-frame buffers the first holds frames 0 to 9599
    // and the next starts at 9600. RingBufferToRefill finds the oldest by this.
    b->span = {p->framesRead, got};
    p->framesRead += got;
    if (p->useDevice)
        Queue(p, b);
}

// Bytes per frame as the device is fed.
uint16_t DeviceFrameBytes(const Playback* p)
{
    return uint16_t(p->convert ? 2 * p->deviceChannels : p->source->samples.format.blockAlign);
}

// The device's position counter read now; false when it gives none in the unit it started with.
bool ReadDeviceCounter(const Playback* p, DWORD* raw)
{
    MMTIME time = {};
    time.wType = p->counter.unit == CounterUnit::Bytes ? TIME_BYTES : TIME_SAMPLES;
    if (waveOutGetPosition(p->out, &time, sizeof time) != MMSYSERR_NOERROR)
        return false;
    // A driver may answer in another unit than the one asked for, and says so in wType.
    if (time.wType == TIME_SAMPLES && p->counter.unit == CounterUnit::Frames)
        *raw = time.u.sample;
    else if (time.wType == TIME_BYTES && p->counter.unit == CounterUnit::Bytes)
        *raw = time.u.cb;
    else
        return false;
    return true;
}

// The device's raw counter now; the last reading when it gives none.
DWORD DeviceCounterNow(const Playback* p)
{
    DWORD raw;
    return ReadDeviceCounter(p, &raw) ? raw : p->counter.last;
}

// Which unit the device counts in: samples where it gives them, else bytes.
void StartDeviceCounter(Playback* p)
{
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    const bool answered = waveOutGetPosition(p->out, &time, sizeof time) == MMSYSERR_NOERROR;
    p->counter = {};
    // An answer in some third unit leaves Frames; if readings keep failing, the count stands still
    // and ServicePlayback goes over to the clock.
    p->counter.unit = answered && time.wType == TIME_BYTES ? CounterUnit::Bytes : CounterUnit::Frames;
    DWORD raw;
    if (ReadDeviceCounter(p, &raw))
        p->counter.last = raw;  // 0 on a fresh device; whatever it is, the track starts there
}

}  // namespace

// Expects a zeroed Playback: framesRead, sourceEnded, convert, paused, the clock and the header
// flags are used as they come, not reset here.
void StartPlayback(Playback* p, AudioSource* source)
{
    p->source = source;
    const WaveFormat& f = source->samples.format;
    p->bufferFrames = RingBufferFrames(f.sampleRate, f.blockAlign);
    for (RingBuffer& b : p->ring) {
        b.frames.resize(p->bufferFrames * f.blockAlign);
        b.span = {};
    }
    p->useDevice = OpenAnyDevice(p);
    if (p->useDevice) {
        // Sized before the first Fill, because the device keeps pointers into these vectors while
        // it plays and a later resize could move them.
        if (p->convert)
            for (RingBuffer& b : p->ring)
                b.device.resize(p->bufferFrames * p->deviceChannels);
        StartDeviceCounter(p);
    }
    QueryPerformanceFrequency(&p->frequency);
    for (RingBuffer& b : p->ring)
        Fill(p, &b);
    // Taken after the ring is filled, so that the clock does not count the first reads as time
    // played.
    QueryPerformanceCounter(&p->start);
    p->deviceMoved = 0;
    if (!p->useDevice)
        Say("no audio device plays this; keeping time by the clock");
    else if (p->convert)
        Say("the audio device does not take this format; it plays it converted to 16-bit PCM");
}

uint64_t PlayedFrames(const Playback* p)
{
    uint64_t frames;
    if (p->useDevice) {
        frames = DeviceFramesPlayed(p->counter, DeviceCounterNow(p), DeviceFrameBytes(p));
    } else {
        frames = ClockFrames(p->clock, Now(p), p->source->samples.format.sampleRate);
    }
    // The clock runs on even when reading falls behind, so the position is held to what has been
    // read.
    return frames < p->framesRead ? frames : p->framesRead;
}

bool PlaybackFinished(const Playback* p)
{
    return p->sourceEnded && PlayedFrames(p) >= p->framesRead;
}

void ServicePlayback(Playback* p)
{
    if (p->useDevice) {
        const DWORD raw = DeviceCounterNow(p);
        const uint64_t count = UnwrappedCount(p->counter, raw);
        const double now = Now(p);
        // A paused or finished track stands still rightly, so it does not count as a stall.
        const bool moving = count != p->counter.total || p->paused || PlaybackFinished(p);
        if (!p->deviceRefused.empty() || (!moving && now - p->deviceMoved > 2)) {
            // From where the device stopped, the clock keeps time (paused, if the player is).
            const uint64_t frames = DeviceFramesPlayed(p->counter, raw, DeviceFrameBytes(p));
            // The frames played are worked out before this, as the reset puts the device's
            // position back to zero.
            CloseDevice(p);
            ResumeClockAt(&p->clock, now, frames, p->source->samples.format.sampleRate);
            // ResumeClockAt leaves the clock running, so a pause has to be put back.
            if (p->paused)
                PauseClock(&p->clock, true, now);
            Say((p->deviceRefused.empty() ? std::string("the audio device stopped playing") : p->deviceRefused) +
                "; keeping time by the clock");
        } else if (moving) {
            TakeCounterReading(&p->counter, raw);
            p->deviceMoved = now;
        }
    }
    const uint64_t played = PlayedFrames(p);
    // Spans are gathered anew each round, since Fill changes them. With 9600-frame buffers and
    // 20000 frames played, the buffers ending at 9600 and 19200 are refilled; the next ends at
    // 28800, so the loop stops.
    for (int n = 0; n < kRingBuffers && !p->sourceEnded; ++n) {
        RingSpan spans[kRingBuffers];
        bool held[kRingBuffers];
        for (int i = 0; i < kRingBuffers; ++i) {
            const RingBuffer& b = p->ring[i];
            spans[i] = b.span;
            held[i] = p->useDevice && b.queued && !(b.header.dwFlags & WHDR_DONE);
        }
        const int next = RingBufferToRefill(spans, held, played);
        if (next < 0)
            break;
        Fill(p, &p->ring[next]);
    }
}

void SetPaused(Playback* p, bool paused)
{
    if (p->paused == paused)
        return;
    p->paused = paused;
    const double now = Now(p);
    if (p->useDevice) {
        const MMRESULT result = paused ? waveOutPause(p->out) : waveOutRestart(p->out);
        if (result != MMSYSERR_NOERROR)
            Refused(p, paused ? "to pause" : "to play on after a pause", result);
        // Restarts the two seconds of the stall test, so that time spent paused is not held
        // against the device.
        p->deviceMoved = now;
    }
    PauseClock(&p->clock, paused, now);
}

void FillWaveform(const Playback* p, uint64_t first, RenderData* data)
{
    memset(data, 0, sizeof *data);
    data->waveformChannels = 2;
    data->spectrumChannels = 0;  // no spectrum is computed
    memset(data->waveform, kSilence, sizeof data->waveform);
    for (const RingBuffer& b : p->ring) {
        uint64_t from, to;
        if (!RingOverlap(b.span, first, kWaveformSamples, &from, &to))
            continue;
        // Reads the source's own frames, not the converted ones, so it works alike with either
        // device format or the clock. If first is 19000, a buffer starting at 9600 is read from
        // its frame 9400 into index 0, and one starting at 19200 lands at index 200.
        const uint8_t* frames = b.frames.data() + (from - b.span.firstFrame) * p->source->samples.format.blockAlign;
        ConvertToWaveform(p->source->samples, frames, size_t(to - from), data->waveform[0] + (from - first),
                          data->waveform[1] + (from - first));
    }
}

void StopPlayback(Playback* p)
{
    // The device may still be reading the buffers, so it is closed before their memory goes.
    if (p->useDevice)
        CloseDevice(p);
    for (RingBuffer& b : p->ring) {
        // Swapping with an empty vector gives the memory back, where clear would keep the
        // capacity.
        std::vector<uint8_t>().swap(b.frames);
        std::vector<int16_t>().swap(b.device);
        b.span = {};
    }
}
