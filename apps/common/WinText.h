// Text conversions between the system's encodings, and the system's words for an error: the Windows
// glue the programs and the test bench share.
#pragma once

#include <windows.h>

#include <string>

std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// The ANSI code page: the player's 8-bit texts are in it.
std::wstring WideFromAnsi(const std::string& text);
// What the code page lacks becomes '?' (its default character), never a look-alike.
std::string AnsiFromWide(const std::wstring& text);

// The system's message text for a Win32 error code or an HRESULT, in UTF-8, without its trailing
// newline; else Media Foundation's (mferror.dll), else our words for a few Media Foundation and WIC
// failures; the number in hex when nobody has text for it. Its inserts (%1) say insert, or "it".
std::string SystemMessage(DWORD code, const std::string& insert = "");

// The whole of a file, read while others may write, replace or delete it; *found is false when it could
// not be opened.
std::string ReadFileBytes(const std::wstring& path, bool* found);

// The file a module was loaded from (null: the running program's), and the program's folder with its
// trailing backslash.
std::wstring ModulePath(HMODULE module);
std::wstring ProgramPath();
std::wstring ProgramDirectory();
