// Reading a WAV file's chunks through the multimedia I/O functions.
#include <windows.h>
#include <mmsystem.h>

#include "WaveFile.h"

static std::string ReadInfoText(HMMIO file, const MMCKINFO& chunk)
{
    std::string text(chunk.cksize, '\0');
    LONG got = mmioRead(file, text.data(), LONG(chunk.cksize));
    text.resize(got > 0 ? size_t(got) : 0);
    text.resize(strnlen(text.c_str(), text.size()));  // stored with a NUL, sometimes padded
    return text;
}

static void ReadTags(HMMIO file, const MMCKINFO& riff, TrackTags* tags)
{
    mmioSeek(file, LONG(riff.dwDataOffset + 4), SEEK_SET);
    MMCKINFO list = {};
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    if (mmioDescend(file, &list, &riff, MMIO_FINDLIST) != MMSYSERR_NOERROR)
        return;
    MMCKINFO item = {};
    while (mmioDescend(file, &item, &list, 0) == MMSYSERR_NOERROR) {
        if (item.ckid == mmioFOURCC('I', 'N', 'A', 'M'))
            tags->title = ReadInfoText(file, item);
        else if (item.ckid == mmioFOURCC('I', 'A', 'R', 'T'))
            tags->artist = ReadInfoText(file, item);
        else if (item.ckid == mmioFOURCC('I', 'P', 'R', 'D'))
            tags->album = ReadInfoText(file, item);
        mmioAscend(file, &item, 0);
    }
}

static bool ReadWave(HMMIO file, WaveAudio* audio, std::string* error)
{
    MMCKINFO riff = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        *error = "not a RIFF/WAVE file";
        return false;
    }
    MMCKINFO chunk = {};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || chunk.cksize < 16) {
        *error = "no format chunk";
        return false;
    }
    uint8_t fmt[40] = {};
    LONG want = LONG(chunk.cksize < sizeof fmt ? chunk.cksize : sizeof fmt);
    if (mmioRead(file, reinterpret_cast<HPSTR>(fmt), want) != want) {
        *error = "truncated format chunk";
        return false;
    }
    WaveFormat& f = audio->format;
    f.formatTag = uint16_t(fmt[0] | fmt[1] << 8);
    f.channels = uint16_t(fmt[2] | fmt[3] << 8);
    f.sampleRate = uint32_t(fmt[4] | fmt[5] << 8 | fmt[6] << 16 | uint32_t(fmt[7]) << 24);
    f.blockAlign = uint16_t(fmt[12] | fmt[13] << 8);
    f.bitsPerSample = uint16_t(fmt[14] | fmt[15] << 8);
    f.subFormat = want >= 26 ? uint16_t(fmt[24] | fmt[25] << 8) : 0;
    std::string unsupported = UnsupportedFormat(f);
    if (!unsupported.empty()) {
        *error = unsupported;
        return false;
    }

    ReadTags(file, riff, &audio->tags);

    mmioSeek(file, LONG(riff.dwDataOffset + 4), SEEK_SET);
    chunk = {};
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
        *error = "no data chunk";
        return false;
    }
    audio->samples.resize(chunk.cksize);
    LONG got = chunk.cksize ? mmioRead(file, reinterpret_cast<HPSTR>(audio->samples.data()), LONG(chunk.cksize)) : 0;
    if (got < 0 || DWORD(got) != chunk.cksize) {
        *error = "truncated data chunk (" + std::to_string(got < 0 ? 0 : got) + " of " +
                 std::to_string(chunk.cksize) + " bytes)";
        return false;
    }
    if (FrameCount(*audio) == 0) {
        *error = "no samples in the data chunk";
        return false;
    }
    return true;
}

bool LoadWaveFile(const std::string& path, WaveAudio* audio, std::string* error)
{
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *error = "no such file";
        return false;
    }
    HMMIO file = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE);
    if (!file) {
        *error = "cannot be opened for reading";
        return false;
    }
    bool ok = ReadWave(file, audio, error);
    mmioClose(file, 0);
    return ok;
}

bool LoadWaveMemory(std::vector<uint8_t>& bytes, WaveAudio* audio, std::string* error)
{
    MMIOINFO memory = {};
    memory.fccIOProc = FOURCC_MEM;
    memory.pchBuffer = reinterpret_cast<HPSTR>(bytes.data());
    memory.cchBuffer = LONG(bytes.size());
    HMMIO file = mmioOpenA(nullptr, &memory, MMIO_READ);
    if (!file) {
        *error = "cannot be opened";
        return false;
    }
    bool ok = ReadWave(file, audio, error);
    mmioClose(file, 0);
    return ok;
}
