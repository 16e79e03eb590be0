// A read-only IStream over a file tintplay already holds open: what the decoder and the property
// handler read, so that neither opens the file again by its name (which may by then be another file's).
#pragma once

#include <string>

#include "apps/tintplay/ByteSource.h"

struct IStream;

// A new stream at offset 0 over the open file source, with one reference; null when the handle
// cannot be shared. It holds a handle of its own to the same open file, so it may outlive the source.
// name is the one the file was opened by, which its Stat gives; its size is the file's at that open.
IStream* OpenFileStream(const ByteSource& file, const std::wstring& name);
