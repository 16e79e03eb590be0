// Title, artist and album from the tags a file carries: RIFF INFO (and an 'id3 ' chunk) in WAV,
// ID3v2 and ID3v1 in MP3, Vorbis comments in FLAC and in Ogg (Vorbis and Opus). The bytes are untrusted: every read is bounded
// by the file and by the caps below, and nothing is allocated by a size a field gives beyond them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteSource.h"
#include "WaveParse.h"

constexpr size_t kMaxTagTextBytes = 1024;          // of one text, as stored; the rest is not read
constexpr size_t kMaxUnsynchronisedTag = 1 << 20;  // of an ID3v2 tag unsynchronised as a whole, the part read
constexpr int kMaxTagItems = 4096;                 // frames, comments, blocks or pages looked at in one tag
constexpr size_t kMaxOggCommentPacket = 1 << 20;   // of an Ogg comment header, the part read

// A text as found: UTF-8 when the format says so or the bytes are valid UTF-8, else the bytes
// as stored, to be read in the ANSI code page.
struct TagText {
    std::string bytes;  // never holds a NUL
    bool utf8 = true;
};

// The kinds of file whose tags the reader knows; None for the others (MP4, WMA, an untagged MP3).
enum class TagFormat : uint8_t { None, Wave, Id3, Flac, Ogg };

struct TrackTags {
    TagText title, artist, album;
    TagFormat format = TagFormat::None;  // what the file was read as; its tags may still be empty
};

// Bytes of unknown encoding: up to the first NUL, taken as UTF-8 when valid, else as ANSI.
TagText TextFromBytes(const uint8_t* bytes, size_t size);

// The tags of the file; fields stay empty where it has none. A field found in several tags comes
// from the first in this order: INFO, 'id3 ' chunk (WAV); ID3v2, Vorbis comments (FLAC or Ogg), ID3v1.
// A WAV's tags come from the walk of its chunks that its layout is read from too.
void ReadTags(const ByteSource& source, const WaveChunks& chunks, TrackTags* tags);

// The parts: each fills only fields that are still empty. The ID3v2 reader returns the tag's length
// including its header and footer, or 0 when there is none at offset.
void ReadWaveTags(const ByteSource& source, const WaveChunks& chunks, TrackTags* tags);
uint64_t ReadId3v2(const ByteSource& source, uint64_t offset, TrackTags* tags);
bool ReadFlacTags(const ByteSource& source, uint64_t offset, TrackTags* tags);  // false: no FLAC stream there
// The comment header of the first logical stream, from its pages; false: no Ogg page at offset.
bool ReadOggTags(const ByteSource& source, uint64_t offset, TrackTags* tags);
bool ReadId3v1Tag(const ByteSource& source, TrackTags* tags);  // false: no ID3v1 tag
