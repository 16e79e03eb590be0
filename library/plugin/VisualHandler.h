// The visual message handler registered with the player.
#pragma once

#include <cstdint>

// Every message after the registration; instance is what the handler's 'init' stored (cdecl).
int32_t __cdecl HandleVisualMessage(uint32_t code, void* record, void* instance);
