// Positioned reads of a file through its handle.
#include "apps/tintplay/FileSource_win32.h"

#include <windows.h>

#include "apps/common/WinText.h"

namespace {

// What the source's context points to.
struct FileReader {
    HANDLE handle;
    DWORD lastError;  // of the last read that fell short; 0 when none has
};

size_t ReadFileAt(const ByteSource* source, uint64_t offset, void* buffer, size_t size)
{
    auto* file = static_cast<FileReader*>(source->context);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        const size_t want = size - done < 0x10000000 ? size - done : 0x10000000;
        DWORD got = 0;
        if (!ReadFile(file->handle, static_cast<uint8_t*>(buffer) + done, DWORD(want), &got, &at)) {
            file->lastError = GetLastError();
            break;
        }
        if (got == 0) {
            file->lastError = ERROR_HANDLE_EOF;
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace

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
    *source = {ReadFileAt, new FileReader{file, 0}, uint64_t(size.QuadPart)};
    return true;
}

void CloseFileSource(ByteSource* source)
{
    if (auto* file = static_cast<FileReader*>(source->context)) {
        CloseHandle(file->handle);
        delete file;
    }
    *source = {};
}

std::string FileReadError(const ByteSource& source)
{
    const auto* file = static_cast<const FileReader*>(source.context);
    return file && file->lastError ? SystemMessage(file->lastError) : std::string();
}

void* FileSourceHandle(const ByteSource& source)
{
    const auto* file = static_cast<const FileReader*>(source.context);
    return file ? file->handle : nullptr;
}
