// Whole-file replacement, and the overlay folder with the page built into the program.
#include "apps/nowplaying/ReaderOutput_win32.h"

#include "apps/common/WinText.h"
#include "apps/nowplaying/BuiltInPages_win32.h"

static bool WriteNewFile(const std::wstring& path, const std::string& bytes, DWORD* code)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
              FlushFileBuffers(file);
    *code = ok ? 0 : GetLastError();
    if (!CloseHandle(file) && ok) {
        *code = GetLastError();
        ok = false;
    }
    return ok;
}

WriteResult WriteWholeFile(const std::wstring& path, const std::string& bytes, DWORD patienceMs, std::string* error)
{
    // A folder or a read-only file refuses the move for good: said as such, and never waited on.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot write " + Utf8FromWide(path) + ": it is a folder";
        return WriteResult::Failed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        *error = "cannot replace " + Utf8FromWide(path) + ": the file is read-only";
        return WriteResult::Failed;
    }
    const std::wstring temporary = TemporaryBeside(path, GetCurrentProcessId());
    DWORD code = 0;
    if (!WriteNewFile(temporary, bytes, &code)) {
        DeleteFileW(temporary.c_str());
        *error = "cannot write " + Utf8FromWide(path) + ": " + SystemMessage(code);
        return WriteResult::Failed;
    }
    // A reader holding the file open without delete sharing blocks the move for a moment.
    for (DWORD waited = 0;; waited += 20) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return WriteResult::Done;
        code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || waited >= patienceMs)
            break;
        Sleep(20);
    }
    DeleteFileW(temporary.c_str());
    *error = "cannot replace " + Utf8FromWide(path) + ": " + SystemMessage(code);
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? WriteResult::Blocked : WriteResult::Failed;
}

KeptOutcome WriteKeptFile(KeptFile* file, const std::string& bytes, bool watching, std::string* error)
{
    return TakeWriteResult(file, WriteWholeFile(file->path, bytes, PatienceMs(*file), error), watching, bytes);
}

bool PrepareOutputDir(const std::wstring& folder, std::string* error)
{
    const DWORD made = CreateDirectoryW(folder.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
        *error = "cannot make the folder " + Utf8FromWide(folder) + ": " + SystemMessage(made);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = Utf8FromWide(folder) + " is a file, not a folder";
        return false;
    }
    // The page is the user's once it is there: written only where there is none. The move that does
    // not replace is the test, so a page that appears at any moment before it is kept.
    const std::wstring page = folder + L"\\overlay.html", temporary = TemporaryBeside(page, GetCurrentProcessId());
    DWORD code = 0;
    if (WriteNewFile(temporary, OverlayPage(), &code) && MoveFileExW(temporary.c_str(), page.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (!code)
        code = GetLastError();
    DeleteFileW(temporary.c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || GetFileAttributesW(page.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;  // there is a page: the user's, or one a reader beside us just put there
    *error = "cannot write " + Utf8FromWide(page) + ": " + SystemMessage(code);
    return false;
}
