// The player's side of the handshake, as the player does it.
#include "apps/common/PlayerHost.h"

#include <cstring>

#include "apps/common/ProblemText.h"
#include "apps/common/WinText.h"

bool LoadPluginLibrary(const std::wstring& path, PlayerHost* host, std::string* error)
{
    *host = {};
    host->module = LoadLibraryW(path.c_str());
    if (!host->module) {
        *error = LibraryLoadFailure(path, GetLastError());
        return false;
    }
    host->entry = FindExport<iTunesPluginMainProc>(host->module, "iTunesPluginMain");
    host->query = FindExport<GetNowPlayingInfoProc>(host->module, "GetNowPlayingInfo");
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

std::string ResultText(int32_t result)
{
    // The codes a plug-in answers, by the names the player's own codes have; the number is kept for a search.
    const char* name = result == kResultNotHandled     ? "not handled"
                       : result == kResultOutOfMemory ? "out of memory"
                       : result == -50                ? "a parameter was wrong"
                                                      : "an error of the plug-in's own";
    return std::to_string(result) + " (" + name + ")";
}

bool StartPlugin(const std::wstring& path, PlayerHost* host, std::string* error)
{
    if (!LoadPluginLibrary(path, host, error))
        return false;
    const std::string name = Utf8FromWide(path);
    Handshake handshake = {host, {}};
    int32_t result = SendEntryInit(host->entry, HostCookie(uintptr_t(&handshake)), TakeRegistration);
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

std::string QueryNowPlaying(GetNowPlayingInfoProc query, const char* key)
{
    // Twice the room the answer needs, zeroed, so a misbehaving library still leaves a terminated text.
    char buffer[2 * TINTLAMP_TEXT_BUFFER] = {};
    strncpy(buffer, key, sizeof buffer - 1);
    query(0, 0, buffer, 0, 0, 0);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::wstring LibraryBesideProgram()
{
    return ProgramDirectory() + kLibraryFileName;
}

std::string LibraryLoadFailure(const std::wstring& path, DWORD code)
{
    LibraryPathFacts facts = {};
    facts.besideProgram = path == LibraryBesideProgram();
    facts.bareName = path.find_first_of(L"\\/:") == std::wstring::npos;
    // A bare name is looked for where the loader looks: the file it would have found is the one to judge.
    std::wstring file = path;
    if (facts.bareName) {
        wchar_t found[MAX_PATH];
        const DWORD n = SearchPathW(nullptr, path.c_str(), nullptr, MAX_PATH, found, nullptr);
        if (n > 0 && n < MAX_PATH)
            file = found;
    }
    const DWORD attributes = GetFileAttributesW(file.c_str());
    facts.exists = attributes != INVALID_FILE_ATTRIBUTES;
    facts.folder = facts.exists && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const size_t slash = path.find_last_of(L"\\/");
    facts.parentExists = slash == std::wstring::npos || slash == 0 ||
                         GetFileAttributesW(path.substr(0, slash).c_str()) != INVALID_FILE_ATTRIBUTES;
    facts.kind = ModuleKind::Dll32;  // unknown: the system's words then
    if (facts.exists && !facts.folder) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size;
        uint8_t head[4096];
        DWORD got = 0;
        if (handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &size) &&
            ReadFile(handle, head, sizeof head, &got, nullptr))
            facts.kind = ClassifyModule(head, got, uint64_t(size.QuadPart));
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    const std::string name = Utf8FromWide(file);
    return LibraryLoadProblem(name, facts, SystemMessage(code, name));
}
