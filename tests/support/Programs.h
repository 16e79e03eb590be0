// The programs the build puts beside the test program, run as a user runs them, and the media the
// tintplay tests made for them.
#pragma once

#include <string>

#include "harness/ChildProcess.h"

// "\"<test directory>program.exe\" arguments", for program "tintplay" or "nowplaying".
std::string ProgramCommand(const char* program, const std::string& arguments);
std::string ReaderCommand(const std::string& arguments);
std::string TintplayCommand(const std::string& arguments);

// nowplaying with the arguments, run to its end: its standard output as bytes, its standard error apart.
SplitRun ReadNowPlaying(const std::string& arguments);

// tintplay started with the arguments, its output and errors down one pipe.
ChildProcess StartPlayer(const std::string& arguments);

// A file tests/tintplay/make-tintplay-media.sh made before the tests ran.
std::string Media(const std::string& name);
