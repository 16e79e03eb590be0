// The player's side of the handshake, as the player does it.
#include "apps/common/PlayerHost.h"

#include <cstring>

#include "apps/common/LibraryExports_win32.h"
#include "apps/common/LoadFailure_win32.h"
#include "apps/common/ResultText.h"
#include "apps/common/WinText.h"

bool LoadPluginLibrary(const std::wstring& path, PlayerHost* host, std::string* error)
{
    *host = {};
    host->module = LoadLibraryW(path.c_str());
    if (!host->module) {
        *error = LibraryLoadFailure(path, GetLastError());
        return false;
    }
    host->entry = FindPluginEntry(host->module);
    host->query = FindNowPlayingQuery(host->module);
    if (!host->entry) {
        *error = Utf8FromWide(path) + " has no iTunesPluginMain export";
        FreeLibrary(host->module);
        *host = {};
        return false;
    }
    return true;
}

int32_t SendEntryInit(iTunesPluginMainProc entry, HostCookie cookie, HostCallback callback)
{
    uint8_t record[64];
    memset(record, 0x55, sizeof record);
    auto* init = reinterpret_cast<EntryInitRecord*>(record);
    init->cookie = cookie;
    init->callback = callback;
    return entry(FourCC("init"), record);
}

bool AcceptRegistration(uint32_t code, const void* block, RegistrationRecord* registration, std::string* error)
{
    auto* sent = static_cast<const RegistrationBlock*>(block);
    if (code != FourCC("rvis")) {
        *error = "the library sent an unknown message to the player";
        return false;
    }
    if (!sent) {
        *error = "the library's registration block is missing";
        return false;
    }
    if (sent->header.blockSize != kRegistrationBlockSize) {
        *error = "the library's registration block is " + std::to_string(sent->header.blockSize) + " bytes, not " +
                 std::to_string(kRegistrationBlockSize);
        return false;
    }
    if (!sent->record.handler) {
        *error = "the library registered no message handler";
        return false;
    }
    *registration = sent->record;
    return true;
}

int32_t CreateVisualInstance(VisualHandler handler, void** instance)
{
    HandlerInitRecord init = {};
    int32_t result = handler(FourCC("init"), &init, nullptr);
    if (result == kResultDone)
        *instance = init.context;
    return result;
}

// What the player's callback has to go on: the host, and why a block it refused was refused.
struct Handshake {
    PlayerHost* host;
    std::string refused;
};

// The cookie is the handshake itself.
static int32_t __cdecl TakeRegistration(HostCookie cookie, uint32_t code, void* block)
{
    auto* handshake = reinterpret_cast<Handshake*>(uintptr_t(cookie));
    PlayerHost* host = handshake->host;
    if (host->registered || !AcceptRegistration(code, block, &host->registration, &handshake->refused))
        return kResultNotHandled;
    host->registered = true;
    return kResultDone;
}

bool StartPlugin(const std::wstring& path, PlayerHost* host, std::string* error)
{
    if (!LoadPluginLibrary(path, host, error))
        return false;
    const std::string name = Utf8FromWide(path);
    Handshake handshake = {host, {}};
    int32_t result = SendEntryInit(host->entry, HostCookie(uintptr_t(&handshake)), TakeRegistration);
    const bool entryStarted = result == kResultDone;
    if (result != kResultDone)
        *error = "iTunesPluginMain('init') failed with " + ResultText(result);
    else if (!host->registered && !handshake.refused.empty())
        *error = name + " registered a visualizer the player refuses: " + handshake.refused;
    else if (!host->registered)
        *error = name + " did not register a visualizer";
    else if ((result = CreateVisualInstance(host->registration.handler, &host->instance)) != kResultDone)
        *error = "the visual handler's 'init' failed with " + ResultText(result);
    if (result == kResultDone && host->registered)
        return true;
    // An entry whose 'init' succeeded is ended as the player ends it, whatever failed after.
    if (entryStarted)
        host->entry(FourCC("clr "), nullptr);
    FreeLibrary(host->module);
    *host = {};
    return false;
}

int32_t SendVisual(const PlayerHost* host, uint32_t code, void* record)
{
    return host->registration.handler(code, record, host->instance);
}

void StopPlugin(PlayerHost* host)
{
    if (host->registered && host->instance)
        SendVisual(host, FourCC("clr "));
    if (host->entry)
        host->entry(FourCC("clr "), nullptr);
    if (host->module)
        FreeLibrary(host->module);
    *host = {};
}
