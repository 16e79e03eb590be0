// The player's records that carry pointers: the entry and handler messages and the registration block.
// They are laid out for 32-bit Windows only, where a pointer and a window handle are 4 bytes.
#pragma once

#include "host/HostRecords.h"

static_assert(sizeof(void*) == 4, "the player's records are 32-bit");

// The player removes the arguments of every call in both directions (cdecl).
using HostCallback = int32_t(__cdecl*)(HostCookie cookie, uint32_t code, void* block);
using VisualHandler = int32_t(__cdecl*)(uint32_t code, void* record, void* instance);

using WindowHandle = void*;  // an HWND, kept opaque outside the drawing code

struct EntryInitRecord {
    uint8_t unused0[8];
    HostCookie cookie;      // handed back with the registration
    HostCallback callback;  // where the registration goes
};
static_assert(offsetof(EntryInitRecord, cookie) == 8, "cookie at byte 8");
static_assert(offsetof(EntryInitRecord, callback) == 12, "callback at byte 12");

struct HandlerInitRecord {
    uint8_t unused0[24];
    void* context;  // the new instance, handed back on every later call
};
static_assert(offsetof(HandlerInitRecord, context) == 24, "context at byte 24");

struct WindowRecord {  // 'show' and 'swin'
    WindowHandle window;  // may be null
    HostRect rect;        // area of the window to paint
};
static_assert(offsetof(WindowRecord, window) == 0, "window handle at byte 0");
static_assert(offsetof(WindowRecord, rect) == 4, "rectangle at byte 4");

struct RenderRecord {  // 'vrnd'
    const RenderData* data;  // may be null
};
static_assert(offsetof(RenderRecord, data) == 0, "render data at byte 0");

struct TrackMessageRecord {  // 'vply' and 'ctrk'
    const TrackRecord* track;  // may be null
};
static_assert(offsetof(TrackMessageRecord, track) == 0, "track record at byte 0");

struct MessageHeader {
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t blockSize;  // of the whole block, header included
};
static_assert(sizeof(MessageHeader) == 12, "header size");
static_assert(offsetof(MessageHeader, minorVersion) == 4, "minor version at byte 4");
static_assert(offsetof(MessageHeader, blockSize) == 8, "size at byte 8");

struct RegistrationRecord {
    uint8_t name[64];           // length-prefixed display name, zero behind it
    uint32_t options;
    uint32_t creator;           // four-character code
    uint8_t version[4];         // major, minor, release stage, non-release revision
    VisualHandler handler;
    void* handlerContext;
    uint32_t dataInterval;      // milliseconds between audio deliveries
    uint32_t waveformChannels;
    uint32_t spectrumChannels;
    int16_t minWidth;
    int16_t minHeight;
    int16_t maxWidth;
    int16_t maxHeight;
    uint16_t lowestFullScreenDepth;
    uint16_t highestFullScreenDepth;
    uint16_t windowAlignment;
    uint8_t reserved[2];
};
static_assert(sizeof(RegistrationRecord) == 112, "registration record size");
static_assert(offsetof(RegistrationRecord, options) == 64, "options at 64");
static_assert(offsetof(RegistrationRecord, creator) == 68, "creator at 68");
static_assert(offsetof(RegistrationRecord, version) == 72, "version at 72");
static_assert(offsetof(RegistrationRecord, handler) == 76, "handler at 76");
static_assert(offsetof(RegistrationRecord, handlerContext) == 80, "context at 80");
static_assert(offsetof(RegistrationRecord, dataInterval) == 84, "interval at 84");
static_assert(offsetof(RegistrationRecord, waveformChannels) == 88, "waveform channels at 88");
static_assert(offsetof(RegistrationRecord, spectrumChannels) == 92, "spectrum channels at 92");
static_assert(offsetof(RegistrationRecord, minWidth) == 96, "minimum width at 96");
static_assert(offsetof(RegistrationRecord, minHeight) == 98, "minimum height at 98");
static_assert(offsetof(RegistrationRecord, maxWidth) == 100, "maximum width at 100");
static_assert(offsetof(RegistrationRecord, maxHeight) == 102, "maximum height at 102");
static_assert(offsetof(RegistrationRecord, lowestFullScreenDepth) == 104, "lowest depth at 104");
static_assert(offsetof(RegistrationRecord, highestFullScreenDepth) == 106, "highest depth at 106");
static_assert(offsetof(RegistrationRecord, windowAlignment) == 108, "alignment at 108");
static_assert(offsetof(RegistrationRecord, reserved) == 110, "reserved at 110");

struct RegistrationBlock {
    MessageHeader header;
    RegistrationRecord record;
};
static_assert(sizeof(RegistrationBlock) == 124, "registration block size");
static_assert(offsetof(RegistrationBlock, record) == 12, "record follows the header");

constexpr uint32_t kRegistrationBlockSize = sizeof(RegistrationBlock);
