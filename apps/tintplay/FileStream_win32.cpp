// The IStream over an open file: positioned reads through a duplicate of its handle.
#include "apps/tintplay/FileStream_win32.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "apps/tintplay/FileSource_win32.h"

namespace {

// COM needs the vtable; the state is plain. Media Foundation reads it from its own threads, so the
// count is interlocked and the position is kept under the lock.
struct FileStream final : IStream {
    LONG references = 1;
    HANDLE file;          // our own duplicate of the source's handle: the same open file
    uint64_t size;        // as measured when the file was opened
    std::wstring name;    // it was opened by, for Stat: a label, never opened again
    uint64_t position = 0;
    CRITICAL_SECTION lock;

    FileStream(HANDLE handle, uint64_t bytes, const std::wstring& opened) : file(handle), size(bytes), name(opened)
    {
        InitializeCriticalSection(&lock);
    }
    ~FileStream()
    {
        DeleteCriticalSection(&lock);
        CloseHandle(file);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override
    {
        EnterCriticalSection(&lock);
        ULONG done = 0;
        HRESULT hr = S_OK;
        // The stream ends where the file did when it was opened, as Stat and a seek from the end say;
        // from there on nothing is asked of the system (a read at an offset near the largest fails).
        while (done < count && position < size) {
            OVERLAPPED at = {};
            at.Offset = DWORD(position);
            at.OffsetHigh = DWORD(position >> 32);
            DWORD got = 0;
            const uint64_t left = size - position;
            const ULONG want = left < count - done ? ULONG(left) : count - done;
            if (!ReadFile(file, static_cast<BYTE*>(buffer) + done, want, &got, &at)) {
                const DWORD error = GetLastError();
                if (error != ERROR_HANDLE_EOF)
                    hr = HRESULT_FROM_WIN32(error);
                break;
            }
            if (got == 0)
                break;
            done += got;
            position += got;
        }
        LeaveCriticalSection(&lock);
        if (read)
            *read = done;
        // A short read at the end is S_FALSE, as for any stream; an error is the system's.
        return FAILED(hr) ? hr : done < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override
    {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override
    {
        EnterCriticalSection(&lock);
        const int64_t from = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? int64_t(position)
                             : origin == STREAM_SEEK_END ? int64_t(size)
                                                         : -1;
        HRESULT hr = STG_E_INVALIDFUNCTION;
        // Past the end is allowed, as for a file; before the start is not, nor past the largest
        // offset, where the sum would overflow and leave a pointer no later seek could come back from.
        if (from >= 0 && move.QuadPart >= -from && move.QuadPart <= INT64_MAX - from) {
            position = uint64_t(from + move.QuadPart);
            hr = S_OK;
        }
        if (now)
            now->QuadPart = position;
        LeaveCriticalSection(&lock);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = {};
        if (!(flags & STATFLAG_NONAME)) {
            const size_t bytes = (name.size() + 1) * sizeof(wchar_t);
            stat->pwcsName = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
            if (!stat->pwcsName)
                return E_OUTOFMEMORY;
            memcpy(stat->pwcsName, name.c_str(), bytes);
        }
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size;
        stat->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        if (copy)
            *copy = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

IStream* OpenFileStream(const ByteSource& file, const std::wstring& name)
{
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), HANDLE(FileSourceHandle(file)), GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return new FileStream(own, file.size, name);
}
