// The entry point the player looks up by name, and the registration of the visualizer.
#include <cstring>

#include "TintlampVersion.h"
#include "host/HostMessages.h"
#include "host/iTunesTintlamp.h"
#include "library/plugin/VisualHandler.h"

// What the registration tells the player.
constexpr uint32_t kMessageMajorVersion = 10;
constexpr uint32_t kMessageMinorVersion = 5;
constexpr char kDisplayName[] = "Lumawinky";
constexpr uint32_t kVisualOptions = 1u << 3 | 1u << 5;
static_assert(kVisualOptions == 0x28, "option bits 3 and 5");
constexpr uint32_t kCreatorCode = FourCC("????");            // no creator of our own
// The project's version, final release stage, revision 0.
constexpr uint8_t kPluginVersion[4] = {TINTLAMP_VERSION_MAJOR, TINTLAMP_VERSION_MINOR, TINTLAMP_RELEASE_STAGE,
                                       TINTLAMP_RELEASE_REVISION};
static_assert(kPluginVersion[2] == 0x80 && kPluginVersion[3] == 0, "a final release, revision 0");
constexpr uint32_t kDataIntervalMs = 0xFFFFFFFF;
constexpr uint32_t kWaveformChannels = 2, kSpectrumChannels = 2;
constexpr int16_t kMinimumSize = 64, kMaximumSize = 0x7FFF;  // width and height alike
static_assert(sizeof kDisplayName - 1 < sizeof(RegistrationRecord::name), "the name fits its field");

static int32_t SendToHost(HostCookie cookie, HostCallback callback, uint32_t code, uint32_t major,
                          uint32_t minor, RegistrationBlock* block)
{
    block->header.majorVersion = major;
    block->header.minorVersion = minor;
    block->header.blockSize = kRegistrationBlockSize;
    return callback(cookie, code, block);
}

static int32_t RegisterVisual(const EntryInitRecord* record)
{
    RegistrationBlock block;
    memset(&block, 0, sizeof block);
    RegistrationRecord& visual = block.record;
    visual.name[0] = uint8_t(strlen(kDisplayName));
    memcpy(visual.name + 1, kDisplayName, strlen(kDisplayName));  // no terminator: the zeroed field is behind it
    visual.options = kVisualOptions;
    visual.creator = kCreatorCode;
    memcpy(visual.version, kPluginVersion, sizeof visual.version);
    visual.handler = HandleVisualMessage;
    visual.handlerContext = nullptr;
    visual.dataInterval = kDataIntervalMs;
    visual.waveformChannels = kWaveformChannels;
    visual.spectrumChannels = kSpectrumChannels;
    visual.minWidth = kMinimumSize;
    visual.minHeight = kMinimumSize;
    visual.maxWidth = kMaximumSize;
    visual.maxHeight = kMaximumSize;
    // The player's answer is the entry's answer; the library neither checks nor retries it.
    return SendToHost(record->cookie, record->callback, FourCC("rvis"), kMessageMajorVersion, kMessageMinorVersion,
                      &block);
}

// Threads: the player's. The player removes the arguments (cdecl).
extern "C" int32_t __cdecl iTunesPluginMain(uint32_t code, void* record)
{
    switch (code) {
    case FourCC("init"):
        return RegisterVisual(static_cast<const EntryInitRecord*>(record));
    case FourCC("clr "):
        return kResultDone;  // nothing was kept, so nothing is released
    }
    return kResultNotHandled;
}
