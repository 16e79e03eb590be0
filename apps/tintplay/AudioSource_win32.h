// Where tintplay's samples come from, read a block at a time: a WAV file (or the built-in track)
// straight from its data chunk, a compressed WAV through the audio codecs (ACM), or another
// compressed file through Media Foundation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/tintplay/AcmDecoder_win32.h"
#include "apps/tintplay/ByteSource.h"
#include "apps/tintplay/MediaDecoder_win32.h"
#include "apps/tintplay/TagReader.h"
#include "apps/tintplay/WaveFormat.h"

// Where the frames come from.
enum class SourceKind : uint8_t {
    None,     // nothing open
    Memory,   // a WAV in memory (the built-in track), from its data chunk
    Wave,     // a WAV file, from its data chunk
    Acm,      // a compressed WAV file, through the audio codecs
    Decoded,  // any other file, through Media Foundation
};

struct AudioSource {
    SourceKind kind;
    SampleLayout samples;   // of the frames it gives
    uint64_t frames;        // the track's length as known before playing; 0 when unknown
    std::string warning;    // a file that plays, but not as its header says
    TrackTags tags;         // the tags in the file, read while it was open for its header
    ByteSource bytes;       // the file (Wave, Acm, Decoded), or the built-in track (Memory)
    uint64_t dataOffset;
    uint64_t nextFrame;     // of a WAV, the next to read
    MediaDecoder decoder;   // Decoded
    AcmDecoder acmDecoder;  // Acm
};

// On failure, error says in words why the file cannot be played. The file is opened once, by its
// path: its header, its tags, the decoder and the property handler all read the bytes of that open.
bool OpenAudioFile(const std::wstring& path, AudioSource* source, std::string* error);
// The same for a file already opened by OpenFileSource, which the source takes over (and closes on
// failure); path is the name it was opened by, of which only the extension is read.
bool OpenAudioBytes(const ByteSource& file, const std::wstring& path, AudioSource* source, std::string* error);
bool OpenAudioMemory(const std::vector<uint8_t>& bytes, AudioSource* source, std::string* error);

// Up to maxFrames frames into out, as format says; 0 at the end. On a read error, error says so.
size_t ReadAudioFrames(AudioSource* source, uint8_t* out, size_t maxFrames, std::string* error);
void CloseAudioSource(AudioSource* source);
