// A folder's readers as named mutexes, one slot each: the system removes a mark with the last handle
// to it, so a reader that was killed leaves none behind. One more mutex orders the readers' ends, so
// that of two ending at once, one is the last.
#include "apps/nowplaying/FolderReaders_win32.h"

#include "apps/nowplaying/KeptFiles.h"

namespace {

constexpr int kSlots = 32;

HANDLE TakeEndLock(const std::wstring& folder)
{
    HANDLE lock = CreateMutexW(nullptr, FALSE, FolderReaderMarkName(folder, -1).c_str());
    if (lock && WaitForSingleObject(lock, 5000) == WAIT_FAILED) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

void DropEndLock(HANDLE lock)
{
    if (lock) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
}

}  // namespace

FolderReaders JoinFolderReaders(const std::wstring& folder)
{
    FolderReaders readers = {L"", nullptr, -1};
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 2, full, nullptr);
    readers.folder = n > 0 && n < MAX_PATH * 2 ? full : folder;
    for (int slot = 0; slot < kSlots && !readers.mark; ++slot) {
        HANDLE mark = CreateMutexW(nullptr, FALSE, FolderReaderMarkName(readers.folder, slot).c_str());
        if (mark && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mark);  // another reader's
            continue;
        }
        readers.mark = mark;
        readers.slot = slot;
    }
    return readers;
}

bool LeaveFolderReaders(FolderReaders* readers)
{
    if (!readers->mark)
        return true;
    HANDLE lock = TakeEndLock(readers->folder);
    bool others = false;
    for (int slot = 0; slot < kSlots && !others; ++slot) {
        if (slot == readers->slot)
            continue;
        HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, FolderReaderMarkName(readers->folder, slot).c_str());
        if (mark) {
            others = true;
            CloseHandle(mark);
        }
    }
    CloseHandle(readers->mark);
    readers->mark = nullptr;
    DropEndLock(lock);
    return !others;
}
