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

bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The property system's text unless it read UTF-8 bytes as ANSI, as it does with WAV INFO.
std::wstring Pick(const std::wstring& property, const TagText& tag)
{
    if (property.empty())
        return WideFromTag(tag);
    if (tag.utf8 && !IsAscii(tag.bytes) && property == WideFromAnsi(tag.bytes))
        return WideFromUtf8(tag.bytes);
    return property;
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
    std::wstring title, artist, album;
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(SHGetPropertyStoreFromParsingName(path.c_str(), nullptr, GPS_DEFAULT, IID_IPropertyStore,
                                                    reinterpret_cast<void**>(&store))) &&
        store) {
        title = PropertyText(store, kTitle);
        artist = PropertyText(store, kArtist);
        album = PropertyText(store, kAlbum);
        store->Release();
    }
    return {Pick(title, tags.title), Pick(artist, tags.artist), Pick(album, tags.album)};
}
