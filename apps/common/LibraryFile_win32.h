// Where a program finds the library by default: the file of that name beside the program itself.
#pragma once

#include <string>

constexpr wchar_t kLibraryFileName[] = L"iTunesTintlamp.dll";

// The library file next to the running program.
std::wstring LibraryBesideProgram();
