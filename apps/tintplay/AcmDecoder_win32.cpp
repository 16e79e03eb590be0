// ACM's stream conversion from the WAV's own format to 16-bit PCM.
#include "apps/tintplay/AcmDecoder_win32.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>

namespace {

// Decodes a compressed WAV to 16-bit PCM with whatever codec Windows has for it, keeping the
// stream's handle untyped in the decoder and casting it back here. OpenAcmDecoder checks the
// format, opens the stream and works out the run size and the length; ReadAcmFrames then reads
// runs of whole blocks, converts them into pending and hands out frames from there.
// CloseAcmDecoder releases the stream, so it has to follow a successful open.
HACMSTREAM Stream(const AcmDecoder* decoder)
{
    return static_cast<HACMSTREAM>(decoder->stream);
}

std::string AcmMessage(MMRESULT result)
{
    switch (result) {
    case ACMERR_NOTPOSSIBLE:
        return "no audio codec here converts it to PCM";
    case MMSYSERR_INVALPARAM:
    case MMSYSERR_INVALFLAG:
        return "its format chunk is not one the audio codecs take";
    case MMSYSERR_NOMEM:
        return "out of memory";
    default:
        return "the audio codecs refused it (error " + std::to_string(result) + ")";
    }
}

}  // namespace

bool OpenAcmDecoder(const WaveLayout& layout, AcmDecoder* decoder, std::string* error)
{
    *decoder = {};
    // The block size is a divisor further down, so zero must be stopped here.
    if (!layout.haveData || layout.dataBytes == 0 || layout.samples.format.blockAlign == 0) {
        *error = "no compressed samples in the data chunk";
        return false;
    }
    // The format as stored, with a cbSize that stays inside what was read.
    std::vector<uint8_t> stored(layout.formatChunk);
    // A format chunk of 16 bytes lacks the cbSize field of the 18-byte structure. The zeros added
    // supply it and keep the cast from reading past the end.
    if (stored.size() < sizeof(WAVEFORMATEX))
        stored.resize(sizeof(WAVEFORMATEX), 0);
    WAVEFORMATEX* source = reinterpret_cast<WAVEFORMATEX*>(stored.data());
    const size_t extra = layout.formatChunk.size() > sizeof(WAVEFORMATEX) ? layout.formatChunk.size() - sizeof(WAVEFORMATEX) : 0;
    // The codec reads cbSize bytes behind the structure. A 50-byte chunk has 32 there, so a claim
    // of 40 is lowered to 32.
    if (source->cbSize > extra)
        source->cbSize = WORD(extra);
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    // Channels and rate are taken over unchanged, so the conversion only decompresses. Stereo at
    // 44100 gives blocks of 4 bytes and 176400 bytes a second.
    pcm.nChannels = source->nChannels;
    pcm.nSamplesPerSec = source->nSamplesPerSec;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = WORD(2 * pcm.nChannels);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    if (pcm.nChannels == 0 || pcm.nChannels > kMaxChannels || pcm.nSamplesPerSec == 0) {
        *error = "a format chunk with no channels or rate, or more than 8 channels";
        return false;
    }
    HACMSTREAM stream = nullptr;
    // With no driver named, ACM looks for a codec itself; NONREALTIME also admits one too slow to
    // decode at playing speed.
    MMRESULT result = acmStreamOpen(&stream, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    if (result != MMSYSERR_NOERROR) {
        *error = AcmMessage(result);
        return false;
    }
    decoder->stream = stream;
    WaveFormat& f = decoder->format;
    f.formatTag = kFormatPcm;
    f.channels = pcm.nChannels;
    f.sampleRate = pcm.nSamplesPerSec;
    f.bitsPerSample = 16;
    f.blockAlign = pcm.nBlockAlign;
    f.bytesPerSecond = pcm.nAvgBytesPerSec;
    // Runs of about a fifth of a second of whole blocks.
    const uint32_t block = layout.samples.format.blockAlign;  // checked above; the stored chunk may be shorter
    // At 8000 bytes a second and blocks of 256, a fifth is 1600 bytes, so 6 blocks or 1536 bytes.
    // A rate too low for one block, or zero, still gives one.
    uint32_t blocks = source->nAvgBytesPerSec / 5 / block;
    decoder->runBytes = (blocks ? blocks : 1) * block;
    decoder->nextByte = layout.dataOffset;
    decoder->endByte = layout.dataOffset + layout.dataBytes / block * block;  // a part block at the end is dropped
    DWORD perBlock = 0;
    if (acmStreamSize(stream, block, &perBlock, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
        perBlock = 0;
    // Without a count in the file, the length is the number of blocks times the codec's estimate
    // for one: 3 blocks of 2020 bytes in mono make 3030 frames. If the estimate failed too, frames
    // is 0, which ReadAcmFrames takes as no limit.
    decoder->frames = layout.factFrames ? layout.factFrames : layout.dataBytes / block * (perBlock / pcm.nBlockAlign);
    return true;
}

size_t ReadAcmFrames(AcmDecoder* decoder, const ByteSource& bytes, uint8_t* out, size_t maxFrames, std::string* error)
{
    const size_t frameBytes = decoder->format.blockAlign;
    size_t done = 0;
    while (done < maxFrames) {
        // Decoded frames are handed out before more input is read, so a run larger than the
        // caller's room carries over to the next call.
        if (WholePendingFrames(decoder->pending, frameBytes)) {
            size_t most = maxFrames - done;
            // A 'fact' chunk's count ends the track: the last block's padding is no sound.
            if (decoder->frames && decoder->framesGiven + most > decoder->frames)
                most = size_t(decoder->frames - decoder->framesGiven);
            if (most == 0) {
                decoder->ended = true;
                decoder->pending = {};
                break;
            }
            const size_t take = TakePendingFrames(&decoder->pending, frameBytes, out + done * frameBytes, most);
            decoder->framesGiven += take;
            done += take;
            continue;
        }
        if (decoder->ended || decoder->nextByte >= decoder->endByte)
            break;
        DropTakenBytes(&decoder->pending);
        const uint64_t left = decoder->endByte - decoder->nextByte;
        const uint32_t run = left < decoder->runBytes ? uint32_t(left) : decoder->runBytes;
        decoder->input.resize(run);
        const size_t got = bytes.readAt(&bytes, decoder->nextByte, decoder->input.data(), run);
        // The range lies inside the data chunk, so a short read is an error, not the end. Setting
        // ended keeps later calls from trying again.
        if (got < run) {
            *error = "the file could not be read after " + std::to_string(decoder->framesGiven + done) + " frames";
            decoder->ended = true;
            break;
        }
        decoder->nextByte += run;
        DWORD outBytes = 0;
        if (acmStreamSize(Stream(decoder), run, &outBytes, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR || !outBytes) {
            *error = "the audio codec stopped decoding after " + std::to_string(decoder->framesGiven + done) + " frames";
            decoder->ended = true;
            break;
        }
        // The codec's estimate is added behind what is pending. The resize may move the buffer, so
        // pbDst is worked out only after it.
        decoder->pending.bytes.resize(decoder->pending.bytes.size() + outBytes);
        ACMSTREAMHEADER header = {};
        header.cbStruct = sizeof header;
        header.pbSrc = decoder->input.data();
        header.cbSrcLength = run;
        header.pbDst = decoder->pending.bytes.data() + decoder->pending.bytes.size() - outBytes;
        header.cbDstLength = outBytes;
        // START goes with the first run only, because it resets the codec's state; later runs
        // continue from the one before.
        const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (decoder->started ? 0 : ACM_STREAMCONVERTF_START);
        decoder->started = true;
        MMRESULT result = acmStreamPrepareHeader(Stream(decoder), &header, 0);
        if (result == MMSYSERR_NOERROR) {
            result = acmStreamConvert(Stream(decoder), &header, flags);
            // A prepared header has to be unprepared even when the conversion failed.
            acmStreamUnprepareHeader(Stream(decoder), &header, 0);
        }
        if (result != MMSYSERR_NOERROR) {
            *error = "the audio codec stopped decoding after " + std::to_string(decoder->framesGiven + done) + " frames";
            decoder->ended = true;
            decoder->pending = {};
            break;
        }
        // The estimate may be too high: of 12120 bytes with 12100 used, the last 20 are cut off,
        // or they would play as sound.
        decoder->pending.bytes.resize(decoder->pending.bytes.size() - outBytes + header.cbDstLengthUsed);
    }
    return done;
}

void CloseAcmDecoder(AcmDecoder* decoder)
{
    // A decoder without a stream is only reset, so closing twice does no harm.
    if (decoder->stream)
        acmStreamClose(Stream(decoder), 0);
    *decoder = {};
}
