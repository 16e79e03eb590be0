// The player's side of the plug-in handshake, for every program that stands in for the player: load the
// library, send the entry 'init', take the registration it sends back (checked), create a handler
// instance, send it messages, and end it all again.
#pragma once

#include <windows.h>

#include <string>

#include "host/HostMessages.h"
#include "host/iTunesTintlamp.h"

struct PlayerHost {
    HMODULE module;
    iTunesPluginMainProc entry;
    GetNowPlayingInfoProc query;      // null for a plug-in without the bridge
    RegistrationRecord registration;  // as the library sent it
    bool registered;                  // a registration was taken
    void* instance;                   // the handler's instance, the context of every later message
};

// Loads the library and finds its exports; the entry is required, the query is not.
bool LoadPluginLibrary(const std::wstring& path, PlayerHost* host, std::string* error);

// Sends the entry 'init' with the given cookie and callback, from a record whose other bytes are a
// sentinel the library must not need. Returns the entry's result.
int32_t SendEntryInit(iTunesPluginMainProc entry, HostCookie cookie, HostCallback callback);

// Checks one block the library sent the player: an 'rvis' of the registration's size with a handler.
// On success copies the registration record out.
bool AcceptRegistration(uint32_t code, const void* block, RegistrationRecord* registration, std::string* error);

// The handler's 'init': returns its result, and the new instance in *instance when it succeeds.
int32_t CreateVisualInstance(VisualHandler handler, void** instance);

// All of the above: loaded, registered, one instance. On failure error says what failed, in words, and
// whatever was loaded is released.
bool StartPlugin(const std::wstring& path, PlayerHost* host, std::string* error);

int32_t SendVisual(const PlayerHost* host, uint32_t code, void* record = nullptr);

// The handler's 'clr ' for the instance, the entry's 'clr ', and the library unloaded.
void StopPlugin(PlayerHost* host);
