// The overlay builder page from the program's resources.
#include "apps/nowplaying/SetupPage_win32.h"

#include <windows.h>

std::string SetupPage()
{
    HRSRC found = FindResourceW(nullptr, L"SETUP_HTML", MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found)) : std::string();
}
