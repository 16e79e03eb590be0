// The test bench's player: the library's registration recorded byte for byte, the player's start, and
// the track records it sends.
#pragma once

#include <windows.h>

#include <string>

#include "host/HostMessages.h"
#include "host/iTunesTintlamp.h"

// What the library's registration call handed to the player's callback.
struct RegistrationSeen {
    int calls;
    HostCookie cookie;
    uint32_t code;
    uint8_t bytes[sizeof(RegistrationBlock)];
};
extern RegistrationSeen g_Registration;
extern int32_t g_CallbackResult;  // what the player's callback answers
int32_t __cdecl RecordRegistration(HostCookie cookie, uint32_t code, void* block);

// Sends the entry 'init' with RecordRegistration and the cookie; returns the entry's result.
int32_t CallEntryInit(iTunesPluginMainProc entry, HostCookie cookie);

// The player's start in one call: the entry's 'init', then the handler's 'init'. Returns the
// registered handler and its new instance in *context, or null when a step fails.
VisualHandler StartVisual(HMODULE module, void** context);

// A track record with the three texts, its other bytes a sentinel the library must not read as text.
TrackRecord MakeTrack(const std::string& title, const std::string& artist, const std::string& album);
