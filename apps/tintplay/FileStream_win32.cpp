// The IStream over an open file: positioned reads through a duplicate of its handle.
#include "apps/tintplay/FileStream_win32.h"

#include <windows.h>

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

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        EnterCriticalSection(&lock);
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < size) {
            OVERLAPPED at = {};
            at.Offset = DWORD(position);
            at.OffsetHigh = DWORD(position >> 32);
            DWORD got = 0;
            if (!ReadFile(file, static_cast<BYTE*>(buffer) + done, size - done, &got, &at)) {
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
        return FAILED(hr) ? hr : done < size ? S_FALSE : S_OK;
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
        if (from >= 0) {
            // Past the end is allowed, as for a file; before the start is not.
            hr = move.QuadPart < -from ? STG_E_INVALIDFUNCTION : S_OK;
            if (SUCCEEDED(hr))
                position = uint64_t(from + move.QuadPart);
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
