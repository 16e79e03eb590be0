// Files, folders and quoting for the Windows tests.
#include "harness/TestFiles.h"

#include "apps/common/WinText.h"

std::string Quote(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string TempPath(const std::string& name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return Utf8FromWide(dir) + name;
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadBytes(const std::string& path, const std::string& missing)
{
    bool found = false;
    std::string bytes = ReadFileBytes(WideFromUtf8(path), &found);
    return found ? bytes : missing;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFolder(const std::string& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideFromUtf8(folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW(WideFromUtf8(folder + "\\" + Utf8FromWide(found.cFileName)).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(WideFromUtf8(folder).c_str());
}

std::string FreshFolder(const std::string& name)
{
    const std::string folder = TempPath(name);
    RemoveFolder(folder);
    CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr);
    return folder;
}

std::string Utf16Bytes(const std::string& utf8)
{
    const std::wstring wide = WideFromUtf8(utf8);
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}
