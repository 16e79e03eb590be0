// The built programs and the test media.
#include "tests/support/Programs.h"

#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"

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

ChildProcess StartPlayer(const std::string& arguments)
{
    return StartProgram(TintplayCommand(arguments), true);
}

std::string Media(const std::string& name)
{
    return TestDirectory() + "tintplay-media\\" + name;
}
