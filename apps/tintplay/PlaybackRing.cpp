// The ring's order, the device counter's unwrap and the stand-in clock.
#include "PlaybackRing.h"

#include <cstdio>

size_t RingBufferFrames(uint32_t sampleRate, uint16_t frameBytes)
{
    size_t frames = sampleRate / 5;
    if (frameBytes && frames * frameBytes > (1u << 20))
        frames = (1u << 20) / frameBytes;
    return frames < 1024 ? 1024 : frames;
}

int RingBufferToRefill(const RingSpan (&spans)[kRingBuffers], const bool (&heldByDevice)[kRingBuffers],
                       uint64_t played)
{
    int oldest = -1;
    for (int i = 0; i < kRingBuffers; ++i) {
        if (spans[i].frameCount == 0)
            return i;
        if (oldest < 0 || spans[i].firstFrame < spans[oldest].firstFrame)
            oldest = i;
    }
    const RingSpan& span = spans[oldest];
    if (heldByDevice[oldest] || played < span.firstFrame + span.frameCount)
        return -1;
    return oldest;
}

bool RingOverlap(const RingSpan& span, uint64_t first, size_t count, uint64_t* from, uint64_t* to)
{
    if (span.frameCount == 0)
        return false;
    const uint64_t last = first + count, spanEnd = span.firstFrame + span.frameCount;
    *from = span.firstFrame > first ? span.firstFrame : first;
    *to = spanEnd < last ? spanEnd : last;
    return *from < *to;
}

// The distance forward from the last reading, modulo 2^32: right across a wrap. Readings come many times
// a second, so a step of half the range or more is the counter going back (a driver's glitch), not 2 GiB
// played: it counts as no movement, and the next readings count from the last good one.
static bool StepsBack(const DeviceCounter& counter, uint32_t raw)
{
    return int32_t(raw - counter.last) < 0;
}

uint64_t UnwrappedCount(const DeviceCounter& counter, uint32_t raw)
{
    return StepsBack(counter, raw) ? counter.total : counter.total + uint32_t(raw - counter.last);
}

void TakeCounterReading(DeviceCounter* counter, uint32_t raw)
{
    if (StepsBack(*counter, raw))
        return;
    counter->total = UnwrappedCount(*counter, raw);
    counter->last = raw;
}

uint64_t DeviceFramesPlayed(const DeviceCounter& counter, uint32_t raw, uint16_t frameBytes)
{
    // Bytes are unwrapped before they are divided: a byte counter's wrap is no whole number of frames.
    const uint64_t count = UnwrappedCount(counter, raw);
    if (counter.unit == CounterUnit::Frames)
        return count;
    return frameBytes ? count / frameBytes : 0;
}

uint64_t ClockFrames(const PlayClock& clock, double now, uint32_t sampleRate)
{
    const double seconds = (clock.paused ? clock.pausedSince : now) - clock.offset;
    return seconds > 0 ? uint64_t(seconds * sampleRate) : 0;
}

void PauseClock(PlayClock* clock, bool paused, double now)
{
    if (clock->paused == paused)
        return;
    clock->paused = paused;
    if (paused)
        clock->pausedSince = now;
    else
        clock->offset += now - clock->pausedSince;
}

void ResumeClockAt(PlayClock* clock, double now, uint64_t frames, uint32_t sampleRate)
{
    clock->offset = now - double(frames) / sampleRate;
    clock->paused = false;
}

void AddSyncDistance(SyncFigures* figures, uint64_t sentFrom, uint64_t playingAfter)
{
    const uint64_t distance = playingAfter > sentFrom ? playingAfter - sentFrom : 0;
    ++figures->frames;
    figures->total += distance;
    if (distance > figures->largest)
        figures->largest = distance;
}

std::string SyncReportText(const SyncFigures& figures, uint32_t sampleRate, bool byDevice)
{
    const double msPerFrame = sampleRate ? 1000.0 / sampleRate : 0;
    const double mean = figures.frames ? double(figures.total) / double(figures.frames) : 0;
    char text[200];
    snprintf(text, sizeof text,
             "tintplay: the visualizer's frames against the %s position: %llu frames, %.1f ms behind on average, "
             "%.1f ms at most (one frame lasts %.1f ms)",
             byDevice ? "device's" : "clock's", static_cast<unsigned long long>(figures.frames), mean * msPerFrame,
             double(figures.largest) * msPerFrame, 1000.0 / 60);
    return text;
}
