// The window's drawing area saved as PNG, JPEG or BMP through the Windows Imaging Component.
#pragma once

#include <windows.h>

#include <string>

#include "apps/tintplay/TintPlayOptions.h"

// Before playing: whether the file can be written at all (a file made only for the check is removed).
bool CheckScreenshotPath(const std::wstring& path, std::string* error);

// On failure, error says why in words, with the path.
bool SaveScreenshot(HWND window, const std::wstring& path, ImageFormat format, std::string* error);
