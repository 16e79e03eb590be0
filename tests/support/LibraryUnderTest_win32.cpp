// The library under test and its shared section.
#include "tests/support/LibraryUnderTest.h"

#include "apps/common/LibraryFile_win32.h"
#include "apps/common/WinText.h"
#include "harness/ImageSections.h"
#include "library/bridge/SharedNowPlaying.h"

// Chooses and loads the library file, and finds the section its copies share.
std::string TestDirectory()
{
    return Utf8FromWide(ProgramDirectory());
}

std::wstring TintlampPath()
{
    wchar_t other[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TINTLAMP_TEST_DLL", other, MAX_PATH);
    // 0 means unset or empty; a path too long for the buffer gives the size needed, at least
    // MAX_PATH, and also falls back.
    return n > 0 && n < MAX_PATH ? std::wstring(other, n) : LibraryBesideProgram();
}

HMODULE LoadTintlamp()
{
    return LoadLibraryW(TintlampPath().c_str());
}

uint8_t* SharedSectionOf(HMODULE module)
{
    size_t size = 0;
    uint8_t* section = FindImageSection(module, ".shared", &size);
    // A missing section leaves size 0, so it gives null too.
    return size >= sizeof(SharedSection) ? section : nullptr;
}
