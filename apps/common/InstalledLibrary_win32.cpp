// Finding the installed library: the zip keeps it beside the programs, the setup puts it where the
// player loads plug-ins from and records that folder in its uninstall entry.
#include "apps/common/InstalledLibrary_win32.h"

#include <windows.h>

#include <shlobj.h>

#include "apps/common/LibraryFile_win32.h"
#include "apps/common/WinText.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\iTunesTintlamp";

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring SetupValue(HKEY root, const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value - sizeof(wchar_t);  // room for the terminator the registry may not store
    if (RegGetValueW(root, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

std::wstring WithoutSlash(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

std::wstring KnownFolder(int folder)
{
    wchar_t path[MAX_PATH] = {};
    return SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : L"";
}

}  // namespace

std::wstring FindInstalledLibrary()
{
    const std::wstring beside = LibraryBesideProgram();
    if (IsFile(beside))
        return beside;
    // The setup's record: the install these programs belong to first (both kinds of install may be
    // there, each with its own DLL), then the per-user one, then the all-users one.
    const std::wstring ourFolder = WithoutSlash(ProgramDirectory());
    std::wstring recorded[2];
    const HKEY roots[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (int i = 0; i < 2; ++i) {
        const std::wstring plugins = SetupValue(roots[i], L"PluginFolder");
        if (!plugins.empty())
            recorded[i] = WithoutSlash(plugins) + L"\\" + kLibraryFileName;
        if (IsFile(recorded[i]) && lstrcmpiW(WithoutSlash(SetupValue(roots[i], L"InstallLocation")).c_str(),
                                             ourFolder.c_str()) == 0)
            return recorded[i];
    }
    for (const std::wstring& path : recorded)
        if (IsFile(path))
            return path;
    // The player's own folders, as the setup fills them.
    const struct {
        int known;
        const wchar_t* under;
    } players[] = {{CSIDL_APPDATA, L"\\Apple Computer\\iTunes\\iTunes Plug-ins\\"},
                   {CSIDL_PROGRAM_FILES, L"\\iTunes\\Plug-ins\\"}};
    for (const auto& player : players) {
        const std::wstring folder = KnownFolder(player.known);
        const std::wstring path = folder + player.under + kLibraryFileName;
        if (!folder.empty() && IsFile(path))
            return path;
    }
    return beside;
}
