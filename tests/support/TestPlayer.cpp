// The test player: the registration recorded, the start, the track records.
#include "tests/support/TestPlayer.h"

#include <cstring>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/PlayerHost.h"
#include "apps/common/TrackText.h"

// Plays the host's side of the plug-in's start. The entry's 'init' makes the library call
// RecordRegistration, which leaves what it got in g_Registration for StartVisual or a test to
// examine. Both globals outlive a start, so StartVisual resets them first.
RegistrationSeen g_Registration;
int32_t g_CallbackResult;

int32_t __cdecl RecordRegistration(HostCookie cookie, uint32_t code, void* block)
{
    ++g_Registration.calls;
    g_Registration.cookie = cookie;
    g_Registration.code = code;
    // Copies a whole RegistrationBlock whatever the code, so block must point to at least that
    // many bytes.
    memcpy(g_Registration.bytes, block, sizeof g_Registration.bytes);
    return g_CallbackResult;
}

int32_t CallEntryInit(iTunesPluginMainProc entry, HostCookie cookie)
{
    return SendEntryInit(entry, cookie, RecordRegistration);
}

VisualHandler StartVisual(HMODULE module, void** context)
{
    auto entry = FindPluginEntry(module);
    // Without this a second start in one process would count two calls and fail the check for
    // exactly one.
    g_Registration = {};
    g_CallbackResult = 0;
    RegistrationRecord registration;
    std::string error;
    if (!entry || CallEntryInit(entry, 1) != 0 || g_Registration.calls != 1 ||
        !AcceptRegistration(g_Registration.code, g_Registration.bytes, &registration, &error))
        return nullptr;
    if (CreateVisualInstance(registration.handler, context) != kResultDone)
        return nullptr;
    return registration.handler;
}

TrackRecord MakeTrack(const std::string& title, const std::string& artist, const std::string& album)
{
    TrackRecord track;
    memset(&track, 0x77, sizeof track);  // fields the library must not read as text
    // Clears the sentinel from the text fields alone, so bytes SetTrackText leaves unwritten are
    // zero, not 0x77.
    memset(track.title, 0, sizeof track.title);
    memset(track.artist, 0, sizeof track.artist);
    memset(track.album, 0, sizeof track.album);
    SetTrackText(track.title, title);
    SetTrackText(track.artist, artist);
    SetTrackText(track.album, album);
    return track;
}
