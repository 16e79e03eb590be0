// The pages from the program's resources.
#include "apps/nowplaying/BuiltInPages_win32.h"

#include <windows.h>

// Copies a page embedded in the running program into a string. The length comes from
// SizeofResource, not from a terminator, and a resource that cannot be found or loaded gives an
// empty string.
static std::string ResourcePage(const wchar_t* name)
{
    HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found)) : std::string();
}

std::string OverlayPage()
{
    return ResourcePage(L"OVERLAY_HTML");
}

std::string SetupPage()
{
    return ResourcePage(L"SETUP_HTML");
}
