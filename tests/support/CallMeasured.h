// A call through a raw function pointer that measures what the callee left on the stack: how a test
// tells a cdecl export from a stdcall one.
#pragma once

#include <cstdint>

// Calls fn with the 32-bit arguments and reports how many bytes of them the callee left on the
// stack: 0 for a callee that removes its arguments, 4 x count for a cdecl one.
extern "C" int32_t CallMeasured(const void* fn, int count, const uint32_t* args, uint32_t* bytesLeft);
