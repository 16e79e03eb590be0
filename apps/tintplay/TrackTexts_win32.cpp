// Asking a file's property handler for its music properties, over the bytes we opened, where our tags are none.
#include "apps/tintplay/TrackTexts_win32.h"

#include <windows.h>
#include <propidl.h>
#include <propsys.h>

#include "apps/common/WinText.h"
#include "apps/tintplay/ComRelease_win32.h"
#include "apps/tintplay/FileStream_win32.h"
#include "apps/tintplay/TintPlayOptions.h"

namespace {

// PKEY_Title, PKEY_Music_Artist and PKEY_Music_AlbumTitle, spelt out.
const PROPERTYKEY kTitle = {{0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};
const PROPERTYKEY kArtist = {{0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}}, 2};
const PROPERTYKEY kAlbum = {{0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}}, 4};

// A property's text as UTF-8.
std::string PropertyText(IPropertyStore* store, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string text;
    if (SUCCEEDED(store->GetValue(key, &value))) {
        if (value.vt == VT_LPWSTR && value.pwszVal)
            text = Utf8FromWide(value.pwszVal);
        else if (value.vt == (VT_VECTOR | VT_LPWSTR) && value.calpwstr.cElems > 0 && value.calpwstr.pElems[0])
            text = Utf8FromWide(value.calpwstr.pElems[0]);  // several artists: the first
    }
    PropVariantClear(&value);
    return text;
}

// The property handler the system registers for the extension, reading the stream; null when there
// is none, or it reads only files it opens itself by name. Wine registers none.
IPropertyStore* HandlerStore(IStream* stream, const std::wstring& extension)
{
    if (extension.empty())
        return nullptr;
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\" + extension;
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    CLSID handler;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS ||
        FAILED(CLSIDFromString(text, &handler)))
        return nullptr;
    IInitializeWithStream* init = nullptr;
    IPropertyStore* store = nullptr;
    HRESULT hr = CoCreateInstance(handler, nullptr, CLSCTX_INPROC_SERVER, IID_IInitializeWithStream,
                                  reinterpret_cast<void**>(&init));
    if (SUCCEEDED(hr))
        hr = init->Initialize(stream, STGM_READ);
    if (SUCCEEDED(hr))
        hr = init->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    Release(init);
    return SUCCEEDED(hr) ? store : nullptr;
}

// A tag text as UTF-8: as found when it is UTF-8, else read in the ANSI code page (which Windows
// turns into UTF-8 only by way of UTF-16).
std::string Utf8FromTag(const TagText& text)
{
    return text.utf8 ? text.bytes : Utf8FromWide(WideFromAnsi(text.bytes));
}

}  // namespace

TrackTexts TagTexts(const TrackTags& tags)
{
    return {Utf8FromTag(tags.title), Utf8FromTag(tags.artist), Utf8FromTag(tags.album)};
}

TrackTexts ReadTrackTexts(const ByteSource& file, const std::wstring& path, const TrackTags& tags)
{
    // Our reader is the one the tests run; the property system's readers vary with the Windows (and
    // read UTF-8 INFO texts as ANSI).
    if (tags.format != TagFormat::None)
        return TagTexts(tags);
    TrackTexts texts;
    IStream* stream = OpenFileStream(file, path);
    if (!stream)
        return texts;
    if (IPropertyStore* store = HandlerStore(stream, FileExtension(path))) {
        texts.title = PropertyText(store, kTitle);
        texts.artist = PropertyText(store, kArtist);
        texts.album = PropertyText(store, kAlbum);
        store->Release();
    }
    stream->Release();
    return texts;
}
