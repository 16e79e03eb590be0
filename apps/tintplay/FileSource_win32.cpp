// Positioned reads of a file through its handle.
#include "apps/tintplay/FileSource_win32.h"

#include <windows.h>

#include "apps/common/WinText.h"

static size_t ReadFileAt(const ByteSource* source, uint64_t offset, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        const size_t want = size - done < 0x10000000 ? size - done : 0x10000000;
        DWORD got = 0;
        if (!ReadFile(source->context, static_cast<uint8_t*>(buffer) + done, DWORD(want), &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

bool OpenFileSource(const std::wstring& path, ByteSource* source, std::string* error)
{
    *source = {};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "is a folder, not a file";
        return false;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = SystemMessage(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        *error = SystemMessage(GetLastError());
        CloseHandle(file);
        return false;
    }
    *source = {ReadFileAt, file, uint64_t(size.QuadPart)};
    return true;
}

void CloseFileSource(ByteSource* source)
{
    if (source->context)
        CloseHandle(source->context);
    *source = {};
}
