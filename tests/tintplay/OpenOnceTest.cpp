// tintplay's open of a file, in this process: the file is opened, then renamed, deleted or replaced
// by another at its name before the decoder and the property handler read it. What plays and what is
// announced must be the opened file's, as they read the bytes of that one open. And the stream they
// read it through, called directly as they call it.
#include <gtest/gtest.h>
#include <windows.h>
#include <propsys.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "apps/common/WinText.h"
#include "apps/tintplay/AudioSource_win32.h"
#include "apps/tintplay/FileSource_win32.h"
#include "apps/tintplay/FileStream_win32.h"
#include "apps/tintplay/TrackTexts_win32.h"
#include "harness/TestFiles.h"
#include "tests/support/Programs.h"

namespace {

// What becomes of the file's name between its open and the rest of it.
enum class Move { Kept, Renamed, Deleted, Replaced };

// Does it to path; a replacement is a copy of other.
bool MoveAway(Move move, const std::string& path, const std::string& other)
{
    const std::wstring wide = WideFromUtf8(path), moved = WideFromUtf8(path + ".moved");
    DeleteFileW(moved.c_str());
    if (move == Move::Kept)
        return true;
    if (move == Move::Deleted)
        return DeleteFileW(wide.c_str()) != 0;
    if (!MoveFileW(wide.c_str(), moved.c_str()))
        return false;
    return move == Move::Renamed || WriteBytes(path, other);
}

struct Decoded {
    uint64_t frames = 0;
    int leftPeak = 0, rightPeak = 0;  // of the 16-bit samples, in absolute value
    std::string error;
};

// Every frame of a 16-bit stereo source.
Decoded DecodeAll(AudioSource* source)
{
    Decoded d;
    int16_t block[4096 * 2];
    while (size_t got = ReadAudioFrames(source, reinterpret_cast<uint8_t*>(block), 4096, &d.error)) {
        for (size_t i = 0; i < got; ++i) {
            d.leftPeak = std::max(d.leftPeak, abs(int(block[2 * i])));
            d.rightPeak = std::max(d.rightPeak, abs(int(block[2 * i + 1])));
        }
        d.frames += got;
    }
    return d;
}

class OpenOnceTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(Exists(Media("tagged.mp3"))) << "the media are made by tests/tintplay/make-tintplay-media.sh";
    }
    void TearDown() override
    {
        StopMediaFoundation();
        CoUninitialize();
    }
};

// The tagged MP3 is three seconds of a full-scale square on the left at 44.1 kHz, silence on the right;
// what replaces it is twenty seconds of a sine at 22.05 kHz with tags of its own.
TEST_F(OpenOnceTest, AnMp3MovedAfterItsOpenStillDecodesWholeWithItsOwnTags)
{
    const std::string other = ReadBytes(Media("unicode-1.mp3"));
    ASSERT_FALSE(other.empty());
    const struct {
        const char* name;
        Move move;
    } cases[] = {
        {"renamed", Move::Renamed},
        {"deleted", Move::Deleted},
        {"replaced by another MP3 at its name", Move::Replaced},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of each case's own: the decoder's handle may close a moment after the source.
        const std::string path = TempPath("tp-moving-" + std::to_string(++n) + ".mp3");
        ASSERT_TRUE(WriteBytes(path, ReadBytes(Media("tagged.mp3"))));
        std::string error;
        ByteSource file;
        ASSERT_TRUE(OpenFileSource(WideFromUtf8(path), &file, &error)) << error;
        ASSERT_TRUE(MoveAway(c.move, path, other)) << "error " << GetLastError();

        AudioSource source;
        const bool opened = OpenAudioBytes(file, WideFromUtf8(path), &source, &error);
        EXPECT_TRUE(opened) << error;
        if (!opened)
            continue;  // the file was closed with the failure
        EXPECT_EQ(source.kind, SourceKind::Decoded);
        EXPECT_EQ(source.samples.format.sampleRate, 44100u);
        EXPECT_EQ(source.samples.format.channels, 2u);
        const TrackTexts texts = ReadTrackTexts(source.bytes, WideFromUtf8(path), source.tags);
        EXPECT_EQ(texts.title, "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu");
        EXPECT_EQ(texts.artist, "Zaz");
        const uint64_t announced = source.frames;
        const Decoded d = DecodeAll(&source);
        CloseAudioSource(&source);
        EXPECT_EQ(d.error, "");
        // Three seconds, give or take the encoder's delay and padding of a few MP3 frames.
        EXPECT_GE(d.frames, 3 * 44100u - 1152) << "announced " << announced;
        EXPECT_LE(d.frames, 3 * 44100u + 3 * 1152);
        EXPECT_GT(d.leftPeak, 30000) << "the square on the left";
        EXPECT_LT(d.rightPeak, 2000) << "the silence on the right";
        printf("%s: %llu frames decoded (%llu announced), peaks %d and %d\n", c.name, (unsigned long long)d.frames,
               (unsigned long long)announced, d.leftPeak, d.rightPeak);
        DeleteFileW(WideFromUtf8(path).c_str());
        DeleteFileW(WideFromUtf8(path + ".moved").c_str());
    }
}

// A property handler of our own, registered for an extension of its own: it reports the first bytes
// of the stream it was given as the title, so that a test sees which file's bytes it read.
const CLSID kFakeHandler = {0x5f1e0c7a, 0x3b2d, 0x4e61, {0x9a, 0x47, 0x2c, 0x81, 0x0d, 0x6e, 0x93, 0xb5}};
const wchar_t kFakeHandlerText[] = L"{5F1E0C7A-3B2D-4E61-9A47-2C810D6E93B5}";
const wchar_t kHandlers[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";
const PROPERTYKEY kTitleKey = {{0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};

struct FakeHandler final : IInitializeWithStream, IPropertyStore {
    LONG references = 1;
    std::wstring firstBytes;
    bool initialised = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IInitializeWithStream)
            *object = static_cast<IInitializeWithStream*>(this);
        else if (iid == IID_IPropertyStore)
            *object = static_cast<IPropertyStore*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override
    {
        if (initialised)
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        char bytes[64] = {};
        ULONG got = 0;
        if (!stream || mode != STGM_READ || FAILED(stream->Read(bytes, sizeof bytes - 1, &got)))
            return E_FAIL;
        firstBytes = WideFromUtf8(std::string(bytes, got));
        initialised = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override { return *count = 1, S_OK; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        PropVariantInit(value);
        if (!initialised || key != kTitleKey)
            return S_OK;
        const size_t bytes = (firstBytes.size() + 1) * sizeof(wchar_t);
        value->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        memcpy(value->pwszVal, firstBytes.c_str(), bytes);
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }
};

struct FakeHandlerFactory final : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return *object = nullptr, E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* handler = new FakeHandler;
        const HRESULT hr = handler->QueryInterface(iid, object);
        handler->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The fake handler, as the system would find it for the extension, while the test runs.
struct HandlerRegistration {
    std::wstring key;
    LSTATUS written;  // of the extension's key: HKLM's, an administrator's on Windows
    HRESULT registered;
    DWORD cookie = 0;
    FakeHandlerFactory factory;
    explicit HandlerRegistration(const wchar_t* extension) : key(std::wstring(kHandlers) + extension)
    {
        written = RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, kFakeHandlerText,
                                  sizeof kFakeHandlerText);
        registered = CoRegisterClassObject(kFakeHandler, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    ~HandlerRegistration()
    {
        CoRevokeClassObject(cookie);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
};

TEST_F(OpenOnceTest, TheFilesPropertiesAreReadFromTheOpenFileByItsExtensionsHandler)
{
    HandlerRegistration registration(L".tintprop");
    ASSERT_EQ(registration.written, ERROR_SUCCESS);
    ASSERT_EQ(registration.registered, S_OK);
    // A character beyond the ANSI code page: the handler's text reaches the library's form whole.
    const std::string opened = "the opened file's own bytes \xE2\x99\xAB";
    const struct {
        const char* name;
        const char* file;
        Move move;
        std::string title;  // what the handler reports; empty: no handler reads it
    } cases[] = {
        {"the file kept", "tp-props.tintprop", Move::Kept, opened},
        {"another file at its name", "tp-props.TintProp", Move::Replaced, opened},
        {"deleted", "tp-props.tintprop", Move::Deleted, opened},
        {"an extension no handler is registered for", "tp-props.tintnone", Move::Replaced, ""},
        {"no extension", "tp-props", Move::Replaced, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.file);
        ASSERT_TRUE(WriteBytes(path, opened));
        std::string error;
        ByteSource file;
        ASSERT_TRUE(OpenFileSource(WideFromUtf8(path), &file, &error)) << error;
        ASSERT_TRUE(MoveAway(c.move, path, "another file, at the same name")) << "error " << GetLastError();
        const TrackTexts texts = ReadTrackTexts(file, WideFromUtf8(path), TrackTags());
        CloseFileSource(&file);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.artist, "");
        DeleteFileW(WideFromUtf8(path).c_str());
        DeleteFileW(WideFromUtf8(path + ".moved").c_str());
    }
}

// The stream over an open file, called as Media Foundation and a property handler call it: ten bytes,
// read and sought from every origin, at and past the end, and moves that would overflow.
TEST(FileStreamTest, ReadsSeeksAndStatsAsAReadOnlyStream)
{
    const std::string path = TempPath("tp-stream.bin");
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    std::string error;
    ByteSource file;
    ASSERT_TRUE(OpenFileSource(WideFromUtf8(path), &file, &error)) << error;
    IStream* stream = OpenFileStream(file, WideFromUtf8(path));
    // The stream holds a handle of its own: the source may be closed first.
    CloseFileSource(&file);
    ASSERT_NE(stream, nullptr) << "error " << GetLastError();

    const auto at = [&] {
        ULARGE_INTEGER now = {};
        EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &now), S_OK);
        return now.QuadPart;
    };
    const int64_t kMax = INT64_MAX;
    const struct {
        const char* name;
        uint64_t from;  // where the seek pointer is first put
        DWORD origin;
        int64_t move;
        bool moves;     // else it fails and the pointer stays at from
        uint64_t to;
    } seeks[] = {
        {"from the start", 9, STREAM_SEEK_SET, 4, true, 4},
        {"back from the pointer", 4, STREAM_SEEK_CUR, -2, true, 2},
        {"back from the end", 0, STREAM_SEEK_END, -3, true, 7},
        {"past the end", 0, STREAM_SEEK_END, 5, true, 15},
        {"to the largest offset", 0, STREAM_SEEK_SET, kMax, true, uint64_t(kMax)},
        {"before the start", 4, STREAM_SEEK_SET, -1, false, 4},
        {"before the start, from the pointer", 4, STREAM_SEEK_CUR, -5, false, 4},
        {"before the start, from the end", 4, STREAM_SEEK_END, -11, false, 4},
        {"past the largest offset, from the pointer", 4, STREAM_SEEK_CUR, kMax, false, 4},
        {"past the largest offset, from the end", 4, STREAM_SEEK_END, kMax - 9, false, 4},
        {"from an origin there is not", 4, 3, 0, false, 4},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.name);
        LARGE_INTEGER from;
        from.QuadPart = int64_t(s.from);
        ASSERT_EQ(stream->Seek(from, STREAM_SEEK_SET, nullptr), S_OK);
        LARGE_INTEGER move;
        move.QuadPart = s.move;
        ULARGE_INTEGER now;
        now.QuadPart = 0x5555555555555555ull;
        const HRESULT hr = stream->Seek(move, s.origin, &now);
        EXPECT_EQ(SUCCEEDED(hr), s.moves) << "hr 0x" << std::hex << hr;
        if (s.moves) {
            EXPECT_EQ(now.QuadPart, s.to);
        }
        EXPECT_EQ(at(), s.to);
    }

    const struct {
        const char* name;
        uint64_t from;
        ULONG want;
        std::string got;
        HRESULT hr;  // S_FALSE: fewer bytes than asked, the end was reached
    } reads[] = {
        {"within", 0, 4, "0123", S_OK},
        {"across the end", 8, 4, "89", S_FALSE},
        {"at the end", 10, 4, "", S_FALSE},
        {"past the end", 15, 4, "", S_FALSE},
        {"at the largest offset", uint64_t(kMax), 4, "", S_FALSE},
        {"nothing asked", 3, 0, "", S_OK},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        LARGE_INTEGER from;
        from.QuadPart = int64_t(r.from);
        ASSERT_EQ(stream->Seek(from, STREAM_SEEK_SET, nullptr), S_OK);
        char buffer[8];
        memset(buffer, 0x55, sizeof buffer);
        ULONG got = 0x55555555;
        EXPECT_EQ(stream->Read(buffer, r.want, &got), r.hr);
        ASSERT_EQ(got, r.got.size());
        EXPECT_EQ(std::string(buffer, got), r.got);
        EXPECT_EQ(buffer[got], 0x55) << "no byte past what it said it read";
        EXPECT_EQ(at(), r.from + got);
    }
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    char two[2];
    EXPECT_EQ(stream->Read(two, 2, nullptr), S_OK) << "the count is optional";
    ULONG written = 0x55555555;
    EXPECT_EQ(stream->Write("xx", 2, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(ReadBytes(path), "0123456789");

    // Stat: the name only when asked for, in memory the caller frees.
    STATSTG stat;
    memset(&stat, 0x55, sizeof stat);
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(Utf8FromWide(stat.pwcsName), path);
    CoTaskMemFree(stat.pwcsName);

    const struct {
        const char* name;
        REFIID iid;
        bool given;
    } interfaces[] = {
        {"IUnknown", IID_IUnknown, true},
        {"ISequentialStream", IID_ISequentialStream, true},
        {"IStream", IID_IStream, true},
        {"IPersistStream", IID_IPersistStream, false},
        {"IMarshal", IID_IMarshal, false},
    };
    for (const auto& i : interfaces) {
        SCOPED_TRACE(i.name);
        void* object = &stat;
        EXPECT_EQ(stream->QueryInterface(i.iid, &object), i.given ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(object, i.given ? static_cast<void*>(stream) : nullptr);
        if (object) {
            EXPECT_EQ(stream->Release(), 1u) << "one reference given, and taken back";
        }
    }
    EXPECT_EQ(stream->Release(), 0u);

    // A source with no file under it has no handle to share.
    const char bytes[] = "RIFF";
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenFileStream(MemorySource(bytes, 4), L"built-in"), nullptr);
    EXPECT_NE(GetLastError(), 0xdeadbeefu) << "the reason is the system's";
    DeleteFileW(WideFromUtf8(path).c_str());
}

}  // namespace
