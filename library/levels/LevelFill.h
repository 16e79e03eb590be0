// The level colour drawn into a window, through GDI.
#pragma once

#include "host/HostMessages.h"

// Fills rect of the window with the levels' colour; each fill takes and releases its own device context
// and brush. Nothing without a window.
void FillLevelColour(WindowHandle window, const HostRect& rect, const uint8_t levels[2]);
