// Compressed audio (MP3, FLAC, and whatever else the system decodes) through Media Foundation's
// source reader, as 16-bit PCM, from a stream over the file we opened. Media Foundation is loaded when first needed, not imported, so that
// tintplay starts on a Windows edition without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/tintplay/PendingFrames.h"
#include "apps/tintplay/WaveFormat.h"

struct IStream;

struct MediaDecoder {
    void* reader;                  // IMFSourceReader
    WaveFormat format;             // of the frames it gives: 16-bit PCM at the stream's rate and channels
    uint64_t frames;               // the length the file announces, in frames; 0 when it gives none
    PendingFrames pending;         // decoded, not yet handed out
    bool ended;
};

// Decodes the stream's bytes; name is the file's, whose extension tells what they are. On failure,
// error says why in words; *missing is set when Media Foundation itself is not there.
bool OpenMediaDecoder(IStream* stream, const std::wstring& name, MediaDecoder* decoder, bool* missing,
                      std::string* error);
// Up to maxFrames frames into out; 0 at the end. A decoding error ends the stream and says so.
size_t ReadDecodedFrames(MediaDecoder* decoder, uint8_t* out, size_t maxFrames, std::string* error);
void CloseMediaDecoder(MediaDecoder* decoder);
// Matches the MFStartup of the first OpenMediaDecoder, if it started Media Foundation, and waits (two
// seconds at most) for the threads started since to end; after every decoder is closed and before
// CoUninitialize.
void StopMediaFoundation();
