// The state of one visualizer instance, owned by the handler and carried by the player as its context.
#pragma once

#include "host/HostMessages.h"

struct VisualInstance {
    WindowHandle window;  // destination window (an HWND); null while hidden
    HostRect rect;        // area of the window to paint
    uint8_t levels[2];    // peak of waveform channel 0 and channel 1, 0 to 127
    bool playing;         // between play or unpause and the next pause or stop
};
