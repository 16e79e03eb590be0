// Asking the shell's property store for a file's music properties, and merging them with the tags.
#include "apps/tintplay/TrackTexts_win32.h"

#include <windows.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include "apps/common/WinText.h"

namespace {

// PKEY_Title, PKEY_Music_Artist and PKEY_Music_AlbumTitle, spelt out.
const PROPERTYKEY kTitle = {{0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};
const PROPERTYKEY kArtist = {{0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}}, 2};
const PROPERTYKEY kAlbum = {{0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}}, 4};

std::wstring PropertyText(IPropertyStore* store, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(store->GetValue(key, &value))) {
        if (value.vt == VT_LPWSTR && value.pwszVal)
            text = value.pwszVal;
        else if (value.vt == (VT_VECTOR | VT_LPWSTR) && value.calpwstr.cElems > 0 && value.calpwstr.pElems[0])
            text = value.calpwstr.pElems[0];  // several artists: the first
    }
    PropVariantClear(&value);
    return text;
}

}  // namespace

std::wstring WideFromTag(const TagText& text)
{
    return text.utf8 ? WideFromUtf8(text.bytes) : WideFromAnsi(text.bytes);
}

TrackTexts TagTexts(const TrackTags& tags)
{
    return {WideFromTag(tags.title), WideFromTag(tags.artist), WideFromTag(tags.album)};
}

TrackTexts ReadTrackTexts(const std::wstring& path, const TrackTags& tags)
{
    // Our reader is the one the tests run; the property system's readers vary with the Windows (and
    // read UTF-8 INFO texts as ANSI).
    if (tags.format != TagFormat::None)
        return TagTexts(tags);
    TrackTexts texts;
    // A full path with backslashes: the shell parses names, and a relative one or one with forward
    // slashes is not what it expects (Wine's shell crashes on the latter).
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
    }
    if (length == 0 || length >= full.size())
        return texts;
    full.resize(length);
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(SHGetPropertyStoreFromParsingName(full.c_str(), nullptr, GPS_DEFAULT, IID_IPropertyStore,
                                                    reinterpret_cast<void**>(&store))) &&
        store) {
        texts.title = PropertyText(store, kTitle);
        texts.artist = PropertyText(store, kArtist);
        texts.album = PropertyText(store, kAlbum);
        store->Release();
    }
    return texts;
}
