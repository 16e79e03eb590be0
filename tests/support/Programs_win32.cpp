// The built programs and the test media.
#include "tests/support/Programs.h"

#include <cstdlib>

#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"

// Builds each command line from the test directory, a program name and its arguments, and starts
// it: the reader run to its end, the player left running for the caller.
std::string ProgramCommand(const char* program, const std::string& arguments)
{
    return Quote(TestDirectory() + program + ".exe") + (arguments.empty() ? "" : " " + arguments);
}

std::string ReaderCommand(const std::string& arguments)
{
    return ProgramCommand("nowplaying", arguments);
}

std::string TintplayCommand(const std::string& arguments)
{
    return ProgramCommand("tintplay", arguments);
}

SplitRun ReadNowPlaying(const std::string& arguments)
{
    return RunSplit(ReaderCommand(arguments), 20000);
}

ProgramRun RunReader(const std::string& arguments)
{
    ChildProcess child = StartProgram(ReaderCommand(arguments), true);
    ProgramRun run;
    // Fills run.exitCode as well as returning the output, so it must come before run is returned.
    run.output = FinishChild(&child, &run.exitCode, 20000);
    return run;
}

uint64_t UnixTimeMs()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100 ns ticks from 1601: 10000 make a millisecond, and the constant is the
    // milliseconds from 1601 to 1970. Tick 116444736000000000 gives 0.
    return (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000 - 11644473600000ull;
}

uint64_t ConfirmedIn(const std::string& json)
{
    const size_t at = json.find("\"confirmed\": ");
    // 13 is the length of the searched text, its space included; strtoull stops at the first
    // non-digit, so "confirmed": 1700, gives 1700.
    return at == std::string::npos ? 0 : strtoull(json.c_str() + at + 13, nullptr, 10);
}

ChildProcess StartPlayer(const std::string& arguments)
{
    return StartProgram(TintplayCommand(arguments), true);
}

std::string Media(const std::string& name)
{
    return TestDirectory() + "tintplay-media\\" + name;
}
