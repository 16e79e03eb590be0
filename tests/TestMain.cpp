// The test program's entry: child modes for the cross-process tests, else GoogleTest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestPlayer.h"

int RunStressPublisher(HMODULE module);
int RunStressReader(HMODULE module, int seconds, unsigned long long minReads);
int RunWriterChild(HMODULE module, int id);
int RunKillableWriterChild(HMODULE module, int id);
int RunCheckReaderChild(HMODULE module, int ms, unsigned long long minReads);

// --child-read: prints the three texts and the state, one a line.
// --child-publish-hold TITLE ARTIST ALBUM: plays that track, says "ready" and keeps the library
// loaded until its standard input closes.
// --child-stress-publish, --child-stress-read SECONDS READS: the two sides of the stress test.
int RunChildMode(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);  // the parent compares bytes
    HMODULE module = LoadTintlamp();
    if (!module)
        return 10;
    if (strcmp(argv[1], "--child-read") == 0) {
        auto query = FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
        printf("%s\n%s\n%s\n%s\n", QueryNowPlaying(query, "title").c_str(), QueryNowPlaying(query, "artist").c_str(),
               QueryNowPlaying(query, "album").c_str(), QueryNowPlaying(query, "state").c_str());
        fflush(stdout);
        return 0;
    }
    if (strcmp(argv[1], "--child-publish-hold") == 0 && argc == 5) {
        void* context = nullptr;
        VisualHandler handler = StartVisual(module, &context);
        if (!handler)
            return 11;
        TrackRecord track = MakeTrack(argv[2], argv[3], argv[4]);
        TrackMessageRecord play = {&track};
        handler(FourCC("vply"), &play, context);
        printf("ready\n");
        fflush(stdout);
        WaitForInputToClose();
        return 0;  // ends without a stop, as a player that quits mid-track
    }
    if (strcmp(argv[1], "--child-writer") == 0 && argc == 3)
        return RunWriterChild(module, atoi(argv[2]));
    if (strcmp(argv[1], "--child-killable-writer") == 0 && argc == 3)
        return RunKillableWriterChild(module, atoi(argv[2]));
    if (strcmp(argv[1], "--child-check-read") == 0 && argc == 4)
        return RunCheckReaderChild(module, atoi(argv[2]), strtoull(argv[3], nullptr, 10));
    if (strcmp(argv[1], "--child-stress-publish") == 0)
        return RunStressPublisher(module);
    if (strcmp(argv[1], "--child-stress-read") == 0 && argc == 4)
        return RunStressReader(module, atoi(argv[2]), strtoull(argv[3], nullptr, 10));
    return 12;
}

// Every child a test started is ended with that test, whatever happened in it, so none lives on to
// hold the shared section (and its texts) into the next test.
struct EndChildrenAfterEachTest : testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (int left = EndChildren())
            fprintf(stderr, "%s.%s left %d child process(es) running; ended them\n", test.test_suite_name(),
                    test.name(), left);
    }
};

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc >= 2 && strncmp(argv[1], "--child-", 8) == 0)
        return RunChildMode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new EndChildrenAfterEachTest);
    return RUN_ALL_TESTS();
}
