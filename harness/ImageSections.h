// A loaded image read through its own PE headers, as this process maps it: its sections by name and its
// import address table, for the test bench and tintbench.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The headers of a loaded image, for every walk through them.
IMAGE_NT_HEADERS* ImageHeaders(HMODULE module);

// A section of a loaded module by name; null and a size of 0 when there is none.
uint8_t* FindImageSection(HMODULE module, const char* name, size_t* size);

// Replaces one entry of the module's import address table; returns the entry it replaced, or null.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);
