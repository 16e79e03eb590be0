// Where a program finds the library by default.
#include "apps/common/LibraryFile_win32.h"

#include "apps/common/WinText.h"

std::wstring LibraryBesideProgram()
{
    return ProgramDirectory() + kLibraryFileName;
}
