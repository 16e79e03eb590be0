// Copying the client area into a bitmap and encoding it with WIC.
#include "apps/tintplay/Screenshot_win32.h"

#include <wincodec.h>

#include "apps/common/WinText.h"
#include "apps/tintplay/ComRelease_win32.h"

namespace {

const GUID& Container(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return GUID_ContainerFormatJpeg;
    case ImageFormat::Bmp:
        return GUID_ContainerFormatBmp;
    default:
        return GUID_ContainerFormatPng;
    }
}

std::string CannotSave(const std::wstring& path, const std::string& why)
{
    return "cannot save the screenshot " + Utf8FromWide(path) + ": " + why;
}

// The window's drawing area as 32-bit top-down rows in a DIB section the caller deletes; on failure,
// why in words.
HBITMAP CopyClientArea(HWND window, int* width, int* height, void** bits, std::string* why)
{
    RECT client;
    if (!GetClientRect(window, &client)) {
        *why = "the window's area cannot be read: " + SystemMessage(GetLastError());
        return nullptr;
    }
    *width = client.right;
    *height = client.bottom;
    if (*width <= 0 || *height <= 0) {
        *why = IsIconic(window) ? "the window is minimised, and has no drawing area to save"
                                : "the window's drawing area is empty (" + std::to_string(*width) + " by " +
                                      std::to_string(*height) + " pixels)";
        return nullptr;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = *width;
    info.bmiHeader.biHeight = -*height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // GDI need not set an error when it fails: one an earlier call left is never named as its reason.
    SetLastError(ERROR_SUCCESS);
    HDC windowDC = GetDC(window);
    HDC memoryDC = windowDC ? CreateCompatibleDC(windowDC) : nullptr;
    HBITMAP bitmap = memoryDC ? CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, bits, nullptr, 0) : nullptr;
    HGDIOBJ previous = bitmap ? SelectObject(memoryDC, bitmap) : nullptr;
    bool copied = previous && previous != HGDI_ERROR &&
                  BitBlt(memoryDC, 0, 0, *width, *height, windowDC, 0, 0, SRCCOPY);
    const DWORD error = GetLastError();
    const char* step = !windowDC ? "the window's drawing context is not available"
                       : !memoryDC ? "no drawing context for the copy"
                       : !bitmap ? "no bitmap for the copy"
                                 : "the window's area cannot be copied";
    if (previous && previous != HGDI_ERROR)
        SelectObject(memoryDC, previous);
    if (memoryDC)
        DeleteDC(memoryDC);
    if (windowDC)
        ReleaseDC(window, windowDC);
    if (!copied) {
        if (bitmap)
            DeleteObject(bitmap);
        *why = std::string(step) + (error ? ": " + SystemMessage(error) : std::string());
        return nullptr;
    }
    return bitmap;
}

}  // namespace

bool CheckScreenshotPath(const std::wstring& path, std::string* error)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = CannotSave(path, SystemMessage(GetLastError()));
        return false;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(file);
    if (!existed)
        DeleteFileW(path.c_str());
    return true;
}

bool SaveScreenshot(HWND window, const std::wstring& path, ImageFormat imageFormat, std::string* error)
{
    int width = 0, height = 0;
    void* bits = nullptr;
    std::string why;
    HBITMAP bitmap = CopyClientArea(window, &width, &height, &bits, &why);
    if (!bitmap) {
        *error = CannotSave(path, why);
        return false;
    }

    IWICImagingFactory* factory = nullptr;
    IWICBitmap* source = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* properties = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    bool created = false;  // the file, which a failure is not to leave half written
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateBitmapFromMemory(UINT(width), UINT(height), GUID_WICPixelFormat32bppBGR, UINT(width * 4),
                                             UINT(width * 4 * height), static_cast<BYTE*>(bits), &source);
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
        hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
        created = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(Container(imageFormat), nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &properties);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(properties);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(UINT(width), UINT(height));
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr))
        hr = frame->WriteSource(source, nullptr);
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    Release(properties);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(source);
    Release(factory);
    DeleteObject(bitmap);
    if (FAILED(hr)) {
        if (created)
            DeleteFileW(path.c_str());
        *error = CannotSave(path, SystemMessage(DWORD(hr)));
        return false;
    }
    return true;
}
