// The visual message handler registered with the player.
#pragma once

#include <cstdint>

int32_t __cdecl HandleVisualMessage(uint32_t code, void* record, void* instance);
