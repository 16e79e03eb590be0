// nowplaying's standard output and error: the bytes each encoding takes, what the ANSI code page lacks,
// the console's wide characters, and a pipe whose reader has gone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "apps/nowplaying/ReaderOptions.h"

// The bytes of a UTF-8 text in the encoding, after its byte order mark when withMark.
std::string EncodeText(const std::string& text, Encoding encoding, bool withMark);
// The characters of a UTF-8 text that the ANSI code page cannot hold, in order.
std::vector<std::string> CharactersAnsiLacks(const std::string& text);

struct StandardOutput {
    HANDLE handle;
    bool console;   // written as text; otherwise as bytes in the encoding
    bool pipe;
    Encoding encoding;
    bool started;   // the byte order mark, if any, is out
};
StandardOutput OpenStandardOutput(Encoding encoding);
// One line (UTF-8) and its line end. On failure error says why, in words.
bool PrintLine(StandardOutput* out, const std::string& line, std::string* error);
// A pipe whose reading end has gone (`nowplaying --watch | head -1` after head ended).
bool StandardOutputClosed(const StandardOutput& out);

// A message for the user on standard error, on one line: "nowplaying: " and the text (UTF-8).
void PrintProblem(const std::string& text);
