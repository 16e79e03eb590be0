// The arithmetic of playback, no Windows: the ring of buffers read ahead of the play position, which
// buffer is read into next, the device's 32-bit position counter unwrapped to 64 bits, and the clock
// that keeps time without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kRingBuffers = 6;

// The frames one buffer of the ring holds.
struct RingSpan {
    uint64_t firstFrame;
    size_t frameCount;  // 0: free
};

// Frames per buffer: about a fifth of a second, at most a megabyte, at least 1024 frames.
size_t RingBufferFrames(uint32_t sampleRate, uint16_t frameBytes);

// The buffer to read into next, or -1 for none yet: a free one, else the oldest once it has been played
// past and is not held by the device. Refilled in this order, the buffers always hold consecutive frames.
int RingBufferToRefill(const RingSpan (&spans)[kRingBuffers], const bool (&heldByDevice)[kRingBuffers],
                       uint64_t played);

// The frames [*from, *to) that a buffer holds of the count frames from first on; false when it holds none.
bool RingOverlap(const RingSpan& span, uint64_t first, size_t count, uint64_t* from, uint64_t* to);

// Wave-out's position is a 32-bit counter of bytes or of samples (frames), which wraps: at 4 GiB of bytes
// or 2^32 frames. Read often enough (every wrap takes minutes at any rate), it unwraps to 64 bits.
enum class CounterUnit : uint8_t { Frames, Bytes };

struct DeviceCounter {
    CounterUnit unit;
    uint32_t last;   // the raw counter as last taken
    uint64_t total;  // the counter unwrapped, in its unit
};

// The unwrapped count the raw value gives, as seen after counter's last reading. Changes nothing.
uint64_t UnwrappedCount(const DeviceCounter& counter, uint32_t raw);

// Takes a reading: last and total move on to raw.
void TakeCounterReading(DeviceCounter* counter, uint32_t raw);

// The frames played when the raw counter shows raw, frames being frameBytes bytes as the device is fed.
// Changes nothing.
uint64_t DeviceFramesPlayed(const DeviceCounter& counter, uint32_t raw, uint16_t frameBytes);

// The clock that stands in for a device: seconds since the start, less the time spent paused.
struct PlayClock {
    double offset;       // seconds of the clock that are not played: pauses, and a late start
    bool paused;
    double pausedSince;  // clock time of the pause, while paused
};

// Frames played by the clock at time now, at the given rate.
uint64_t ClockFrames(const PlayClock& clock, double now, uint32_t sampleRate);

void PauseClock(PlayClock* clock, bool paused, double now);

// The clock taking over at time now from a device that stopped after playing frames.
void ResumeClockAt(PlayClock* clock, double now, uint64_t frames, uint32_t sampleRate);

// How far behind the device (or clock) the frames sent to the visualizer were: for each 'vrnd', the
// frames played between the position its waveform starts at and the position once it was painted.
struct SyncFigures {
    uint64_t frames;    // 'vrnd' messages measured
    uint64_t total;     // of the distances, in frames
    uint64_t largest;
};

void AddSyncDistance(SyncFigures* figures, uint64_t sentFrom, uint64_t playingAfter);

// "tintplay: the visualizer's frames against the device's position: 120 frames, 0.2 ms behind on average,
// 1.1 ms at most (one frame lasts 16.7 ms)"; byDevice false says "the clock's".
std::string SyncReportText(const SyncFigures& figures, uint32_t sampleRate, bool byDevice);
