// The programs the build puts beside the test program, run as a user runs them, and the media the
// tintplay tests made for them.
#pragma once

#include <cstdint>
#include <string>

#include "harness/ChildProcess.h"

// "\"<test directory>program.exe\" arguments", for program "tintplay" or "nowplaying".
std::string ProgramCommand(const char* program, const std::string& arguments);
std::string ReaderCommand(const std::string& arguments);
std::string TintplayCommand(const std::string& arguments);

// nowplaying with the arguments, run to its end: its standard output as bytes, its standard error apart.
SplitRun ReadNowPlaying(const std::string& arguments);
// The same with its output and errors together, as a console shows them.
struct ProgramRun {
    DWORD exitCode;
    std::string output;
};
ProgramRun RunReader(const std::string& arguments);

// The time of day as a watch stamps its folder: milliseconds since 1970, UTC.
uint64_t UnixTimeMs();
// The "confirmed" time in a folder's nowplaying.json; 0 when it has none.
uint64_t ConfirmedIn(const std::string& json);

// tintplay started with the arguments, its output and errors down one pipe.
ChildProcess StartPlayer(const std::string& arguments);

// A file tests/tintplay/make-tintplay-media.sh made before the tests ran.
std::string Media(const std::string& name);
