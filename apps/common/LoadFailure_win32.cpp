// Why a library did not load: the path's facts from the file system and the file's first bytes.
#include "apps/common/LoadFailure_win32.h"

#include "apps/common/LibraryFile_win32.h"
#include "apps/common/ProblemText.h"
#include "apps/common/WinText.h"

std::string LibraryLoadFailure(const std::wstring& path, DWORD code)
{
    LibraryPathFacts facts = {};
    facts.besideProgram = path == LibraryBesideProgram();
    facts.bareName = path.find_first_of(L"\\/:") == std::wstring::npos;
    // A bare name is looked for where the loader looks: the file it would have found is the one to judge.
    std::wstring file = path;
    if (facts.bareName) {
        wchar_t found[MAX_PATH];
        const DWORD n = SearchPathW(nullptr, path.c_str(), nullptr, MAX_PATH, found, nullptr);
        if (n > 0 && n < MAX_PATH)
            file = found;
    }
    const DWORD attributes = GetFileAttributesW(file.c_str());
    facts.exists = attributes != INVALID_FILE_ATTRIBUTES;
    facts.folder = facts.exists && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const size_t slash = path.find_last_of(L"\\/");
    facts.parentExists = slash == std::wstring::npos || slash == 0 ||
                         GetFileAttributesW(path.substr(0, slash).c_str()) != INVALID_FILE_ATTRIBUTES;
    facts.kind = ModuleKind::Dll32;  // unknown: the system's words then
    if (facts.exists && !facts.folder) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size;
        uint8_t head[4096];
        DWORD got = 0;
        if (handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &size) &&
            ReadFile(handle, head, sizeof head, &got, nullptr))
            facts.kind = ClassifyModule(head, got, uint64_t(size.QuadPart));
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    const std::string name = Utf8FromWide(file);
    return LibraryLoadProblem(name, facts, SystemMessage(code, name));
}
