// The entry point the player looks up by name, and the registration of the visualizer.
#include <cstring>

#include "../host/HostMessages.h"
#include "VisualHandler.h"

static int32_t SendToHost(HostCookie cookie, HostCallback callback, uint32_t code, uint32_t major,
                          uint32_t minor, RegistrationBlock* block)
{
    block->header.majorVersion = major;
    block->header.minorVersion = minor;
    block->header.blockSize = kBlockSize;
    return callback(cookie, code, block);
}

static int32_t RegisterVisual(const EntryInitRecord* record)
{
    static const char kName[] = "Lumawinky";

    RegistrationBlock block;
    memset(&block, 0, sizeof block);
    RegistrationRecord& visual = block.record;
    visual.name[0] = uint8_t(strlen(kName));
    memcpy(visual.name + 1, kName, strlen(kName));  // no terminator: the zeroed field is behind it
    visual.options = 0x28;                          // bits 3 and 5
    visual.creator = FourCC("????");
    visual.version[0] = 1;
    visual.version[1] = 0;
    visual.version[2] = 0x80;  // release stage
    visual.version[3] = 0;
    visual.handler = HandleVisualMessage;
    visual.handlerContext = nullptr;
    visual.dataInterval = 0xFFFFFFFF;
    visual.waveformChannels = 2;
    visual.spectrumChannels = 2;
    visual.minWidth = 64;
    visual.minHeight = 64;
    visual.maxWidth = 0x7FFF;
    visual.maxHeight = 0x7FFF;
    // The player's answer is the entry's answer; the library neither checks nor retries it.
    return SendToHost(record->cookie, record->callback, FourCC("rvis"), 10, 5, &block);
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
