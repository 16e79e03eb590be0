// Opening a file as a WAV or through the decoder, and reading its frames in order.
#include "apps/tintplay/AudioSource_win32.h"

#include <windows.h>

#include "apps/common/WinText.h"
#include "apps/tintplay/FileSource_win32.h"
#include "apps/tintplay/FileStream_win32.h"
#include "apps/tintplay/TintPlayOptions.h"
#include "apps/tintplay/WaveParse.h"

// Whether the file's name says it is a WAV, so that a WAV header's absence is worth saying.
static bool NamedWave(const std::wstring& path)
{
    const std::wstring extension = FileExtension(path);
    return extension == L".wav" || extension == L".wave";
}

// The file's chunks walked once, for its tags and its layout both.
static bool OpenWave(AudioSource* source, WaveLayout* refused, std::string* error)
{
    WaveChunks chunks;
    WalkWave(source->bytes, &chunks);
    ReadTags(source->bytes, chunks, &source->tags);
    WaveLayout layout;
    if (!ParseWave(source->bytes, chunks, &layout, error)) {
        *refused = layout;
        return false;
    }
    source->samples = layout.samples;
    source->frames = layout.frames;
    source->warning = layout.warning;
    source->dataOffset = layout.dataOffset;
    return true;
}

// The decoder reads the bytes we hold open, through a stream of its own over them.
static bool OpenDecoded(const std::wstring& path, AudioSource* source, const std::string& why, std::string* error)
{
    bool missing = false;
    std::string decodeError;
    bool opened = false;
    if (IStream* stream = OpenFileStream(source->bytes, path)) {
        opened = OpenMediaDecoder(stream, path, &source->decoder, &missing, &decodeError);
        stream->Release();
    } else {
        decodeError = "the open file cannot be shared: " + SystemMessage(GetLastError());
    }
    if (!opened) {
        // A file that is no WAV at all is not told it lacks a WAV header: it was never meant as one.
        if (why.empty())
            *error = missing ? "not a WAV file, and other audio needs Media Foundation: " + decodeError
                             : "not audio that plays here: it is no WAV, and Media Foundation cannot decode it (" +
                                   decodeError + ")";
        else
            *error = why + (missing ? "; compressed audio needs Media Foundation, and " + decodeError
                                    : "; Media Foundation cannot decode it either: " + decodeError);
        return false;
    }
    source->kind = SourceKind::Decoded;
    source->samples = {source->decoder.format, SampleType::Signed16};
    source->frames = source->decoder.frames;
    return true;
}

bool OpenAudioFile(const std::wstring& path, AudioSource* source, std::string* error)
{
    *source = {};
    ByteSource file;
    if (!OpenFileSource(path, &file, error))
        return false;
    return OpenAudioBytes(file, path, source, error);
}

bool OpenAudioBytes(const ByteSource& file, const std::wstring& path, AudioSource* source, std::string* error)
{
    *source = {};
    source->bytes = file;
    if (source->bytes.size == 0) {
        CloseFileSource(&source->bytes);
        *source = {};
        *error = "empty file (0 bytes): there is nothing to play";
        return false;
    }
    WaveLayout refused;
    std::string waveError;
    if (OpenWave(source, &refused, &waveError)) {
        source->kind = SourceKind::Wave;
        return true;
    }
    std::string acmError;
    if (refused.wave && refused.compressed && OpenAcmDecoder(refused, &source->acmDecoder, &acmError)) {
        source->kind = SourceKind::Acm;
        source->samples = {source->acmDecoder.format, SampleType::Signed16};
        source->frames = source->acmDecoder.frames;
        return true;
    }
    // A WAV of PCM or float that we refused stays refused; anything else may be for the decoder.
    if (refused.wave && !refused.compressed) {
        CloseFileSource(&source->bytes);
        *source = {};
        *error = waveError;
        return false;
    }
    if (!OpenDecoded(path, source, refused.wave || NamedWave(path) ? waveError : std::string(), error)) {
        CloseFileSource(&source->bytes);
        *source = {};
        return false;
    }
    return true;
}

bool OpenAudioMemory(const std::vector<uint8_t>& bytes, AudioSource* source, std::string* error)
{
    *source = {};
    source->bytes = MemorySource(bytes.data(), bytes.size());
    WaveLayout refused;
    if (!OpenWave(source, &refused, error))
        return false;
    source->kind = SourceKind::Memory;
    return true;
}

size_t ReadAudioFrames(AudioSource* source, uint8_t* out, size_t maxFrames, std::string* error)
{
    if (source->kind == SourceKind::Decoded)
        return ReadDecodedFrames(&source->decoder, out, maxFrames, error);
    if (source->kind == SourceKind::Acm) {
        const size_t got = ReadAcmFrames(&source->acmDecoder, source->bytes, out, maxFrames, error);
        const std::string why = FileReadError(source->bytes);
        if (!error->empty() && !why.empty())
            *error += ": " + why;
        return got;
    }
    const uint64_t left = source->frames - source->nextFrame;
    const size_t want = left < maxFrames ? size_t(left) : maxFrames;
    const size_t frameBytes = source->samples.format.blockAlign;
    const uint64_t at = source->dataOffset + source->nextFrame * frameBytes;
    const size_t got = want ? source->bytes.readAt(&source->bytes, at, out, want * frameBytes) / frameBytes : 0;
    if (got < want) {
        *error = "the file could not be read after " + std::to_string(source->nextFrame + got) + " frames";
        const std::string why = source->kind == SourceKind::Wave ? FileReadError(source->bytes) : std::string();
        if (!why.empty())
            *error += ": " + why;
        source->frames = source->nextFrame + got;  // what is left is not there
    }
    source->nextFrame += got;
    return got;
}

void CloseAudioSource(AudioSource* source)
{
    if (source->kind == SourceKind::Wave || source->kind == SourceKind::Acm || source->kind == SourceKind::Decoded)
        CloseFileSource(&source->bytes);
    if (source->kind == SourceKind::Decoded)
        CloseMediaDecoder(&source->decoder);
    if (source->kind == SourceKind::Acm)
        CloseAcmDecoder(&source->acmDecoder);
    *source = {};
}
