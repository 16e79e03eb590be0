// The clock and the device: a small ring of buffers read from the source ahead of the play position,
// fed to wave-out when there is a device that takes the format (or 16-bit PCM converted from it), and
// timed by the device, or by the clock when there is none. The waveform frames come from the same ring.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "apps/tintplay/AudioSource_win32.h"
#include "apps/tintplay/PlaybackRing.h"
#include "host/HostRecords.h"

struct RingBuffer {
    WAVEHDR header;
    std::vector<uint8_t> frames;  // as the source gives them
    std::vector<int16_t> device;  // the same converted, when the device takes only 16-bit PCM
    RingSpan span;                // which frames of the track it holds
    bool queued;                  // handed to the device and not yet given back
};

struct Playback {
    AudioSource* source;
    RingBuffer ring[kRingBuffers];
    size_t bufferFrames;          // frames per buffer
    uint64_t framesRead;          // taken from the source so far
    bool sourceEnded;
    std::string readError;        // why the source ended early, when it did

    bool useDevice;               // the device plays and keeps time; else the clock does
    bool convert;                 // the device is fed 16-bit PCM of deviceChannels
    int deviceChannels;
    HWAVEOUT out;
    DeviceCounter counter;        // the device's position as last read, unwrapped
    double deviceMoved;           // when it last moved
    std::string deviceRefused;    // what the device refused, when it refused a call: the clock takes over

    LARGE_INTEGER frequency, start;
    bool paused;
    PlayClock clock;              // kept while the device plays too, should the clock take over
};

// Fills the ring and starts the device, or the clock; says on standard output which keeps time.
void StartPlayback(Playback* playback, AudioSource* source);

// Refills the buffers played past and hands them to the device; when the device refuses a buffer, a
// pause or a restart, or stops moving for two seconds while playing, the clock takes over from where it
// stopped. Call it often.
void ServicePlayback(Playback* playback);

// Frames of the track played so far. Changes nothing.
uint64_t PlayedFrames(const Playback* playback);

// True once every frame the source had has been played.
bool PlaybackFinished(const Playback* playback);

void SetPaused(Playback* playback, bool paused);

// The waveform of the kWaveformSamples frames from firstFrame on, from the ring; frames it no longer
// (or not yet) holds are silence.
void FillWaveform(const Playback* playback, uint64_t firstFrame, RenderData* data);

void StopPlayback(Playback* playback);
