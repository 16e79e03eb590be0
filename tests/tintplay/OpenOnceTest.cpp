// tintplay's open of a file, in this process: the file is opened, then renamed, deleted or replaced
// by another at its name before the decoder and the property handler read it. What plays and what is
// announced must be the opened file's, as they read the bytes of that one open.
#include <gtest/gtest.h>
#include <windows.h>
#include <propsys.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/common/WinText.h"
#include "apps/tintplay/AudioSource_win32.h"
#include "apps/tintplay/FileSource_win32.h"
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
        EXPECT_EQ(Utf8FromWide(texts.title), "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu");
        EXPECT_EQ(Utf8FromWide(texts.artist), "Zaz");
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
    const std::string opened = "the opened file's own bytes";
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
        EXPECT_EQ(Utf8FromWide(texts.title), c.title);
        EXPECT_EQ(Utf8FromWide(texts.artist), "");
        DeleteFileW(WideFromUtf8(path).c_str());
        DeleteFileW(WideFromUtf8(path + ".moved").c_str());
    }
}

}  // namespace
