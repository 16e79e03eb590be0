// A ByteSource over a file opened by its wide path: reads at an offset, nothing held in memory.
#pragma once

#include <string>

#include "apps/tintplay/ByteSource.h"

// On failure, error says why in the system's words.
bool OpenFileSource(const std::wstring& path, ByteSource* source, std::string* error);
void CloseFileSource(ByteSource* source);

// Why the source's last short read was short, in the system's words ("Reached the end of the file." when
// the file ended first); empty when no read has fallen short.
std::string FileReadError(const ByteSource& source);

// The source's file handle (a HANDLE), for a reader that must read the same open file.
void* FileSourceHandle(const ByteSource& source);
