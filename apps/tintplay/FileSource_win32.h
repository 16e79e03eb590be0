// A ByteSource over a file opened by its wide path: reads at an offset, nothing held in memory.
#pragma once

#include <string>

#include "apps/tintplay/ByteSource.h"

// On failure, error says why in the system's words.
bool OpenFileSource(const std::wstring& path, ByteSource* source, std::string* error);
void CloseFileSource(ByteSource* source);
