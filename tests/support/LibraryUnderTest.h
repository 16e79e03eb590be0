// The library under test, loaded by file name as the player loads it, and its shared section as this
// process maps it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The directory of the running test program, where the build puts the library too, in UTF-8.
std::string TestDirectory();
// The library under test: TINTLAMP_TEST_DLL names another build of it, else the one beside us.
std::wstring TintlampPath();
HMODULE LoadTintlamp();

// The section that holds the shared texts, then the change counter, as this process maps it.
uint8_t* SharedSectionOf(HMODULE module);
