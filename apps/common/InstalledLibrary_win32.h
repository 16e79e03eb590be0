// Where the programs find iTunesTintlamp.dll when no --dll names one: beside the program (the zip's
// layout), else the copy the setup installed for the player (the setup's own record of where it put it,
// then the per-user and the all-users plug-ins folders).
#pragma once

#include <string>

// The library to load. When none of those places holds one, the path beside the program, so that the
// message about the missing DLL names the first place looked at.
std::wstring FindInstalledLibrary();
