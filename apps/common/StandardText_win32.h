// Text to a standard handle: a console takes it as wide characters, a pipe or a file the bytes.
#pragma once

#include <windows.h>

#include <string>

// Whether the handle is a console (so text goes through the wide-character API, whatever its code page).
bool IsConsole(HANDLE handle);
// text (UTF-8) to a console, else bytes, all of them, to a pipe or a file. On failure *code is the
// system's error and the rest is not written.
bool WriteStandard(HANDLE handle, bool console, const std::string& text, const std::string& bytes, DWORD* code);
// A UTF-8 text to standard output or error (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE): to a console as text,
// else as its own bytes. A message nobody can be told of is dropped.
void WriteStandardText(DWORD which, const std::string& text);
