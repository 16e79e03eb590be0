// Files, folders, command-line quoting and polling for the Windows tests, in UTF-8 paths.
#pragma once

#include <windows.h>

#include <string>

std::string Quote(const std::string& path);                 // in double quotes, for a command line
std::string Trimmed(std::string text);                      // without its line ends
std::string TempPath(const std::string& name);              // name in the system's temporary folder
bool WriteBytes(const std::string& path, const std::string& bytes);  // replaces the file whole
std::string ReadBytes(const std::string& path, const std::string& missing = "");  // missing: when absent
bool Exists(const std::string& path);
void RemoveFolder(const std::string& folder);               // and the files in it
std::string FreshFolder(const std::string& name);           // an empty folder of that name in the temporary one
std::string Utf16Bytes(const std::string& utf8);            // UTF-16LE, no byte order mark

// Polls until done() holds or timeoutMs have passed; whether it held. Wine's start and a loaded
// machine make any fixed wait a guess.
template <typename Done>
bool Within(DWORD timeoutMs, Done done)
{
    const DWORD started = GetTickCount();
    while (!done()) {
        if (GetTickCount() - started > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}
