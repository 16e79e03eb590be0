// The library test program's child modes: the other processes of the cross-process tests.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/ChildSide.h"
#include "apps/common/LibraryExports_win32.h"
#include "apps/common/NowPlayingQuery.h"
#include "apps/common/WinText.h"

int RunStressPublisher(HMODULE module);
int RunStressReader(HMODULE module, int seconds, unsigned long long minReads);
int RunWriterChild(HMODULE module, int id);
int RunKillableWriterChild(HMODULE module, int id);
int RunCheckReaderChild(HMODULE module, int ms, unsigned long long minReads);

// --child-read: prints the three texts and the state, one a line.
// --child-publish-hold TITLE ARTIST ALBUM: plays that track, says "ready" and keeps the library
// loaded until its standard input closes.
// --child-publish-signal EVENT: plays a track, sets that named event and waits to be killed.
// --child-play-on-line: says "ready", plays a track on the input line "play", says "playing".
// --child-stress-publish, --child-stress-read SECONDS READS: the two sides of the stress test.
int RunChildMode(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);  // the parent compares bytes
    if (strcmp(argv[1], "--child-hold-output") == 0) {
        Sleep(30000);
        return 0;
    }
    if (strcmp(argv[1], "--child-leave-holder") == 0) {
        // Leaves behind a process of its own that holds our output, as Wine's desktop does when a program
        // starts it; says its id ("left ID") and exits.
        std::wstring line = L"\"" + ProgramPath() + L"\" --child-hold-output";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
            return 13;
        printf("left %lu\n", info.dwProcessId);
        fflush(stdout);
        return 0;
    }
    HMODULE module = LoadTintlamp();
    if (!module)
        return 10;
    if (strcmp(argv[1], "--child-read") == 0) {
        auto query = FindNowPlayingQuery(module);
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
    if (strcmp(argv[1], "--child-play-on-line") == 0) {
        // Says "ready", plays a track on the line "play" and says "playing", then keeps the library until
        // its input closes (or it is killed).
        void* context = nullptr;
        VisualHandler handler = StartVisual(module, &context);
        if (!handler)
            return 11;
        printf("ready\n");
        fflush(stdout);
        if (ReadInputLine() != "play")
            return 0;
        TrackRecord track = MakeTrack("Title", "Artist", "Album");
        TrackMessageRecord play = {&track};
        handler(FourCC("vply"), &play, context);
        printf("playing\n");
        fflush(stdout);
        WaitForInputToClose();
        return 0;
    }
    if (strcmp(argv[1], "--child-publish-signal") == 0 && argc == 3) {
        void* context = nullptr;
        VisualHandler handler = StartVisual(module, &context);
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (!handler || !ready)
            return 11;
        TrackRecord track = MakeTrack("Title", "Artist", "Album");
        TrackMessageRecord play = {&track};
        handler(FourCC("vply"), &play, context);
        SetEvent(ready);
        Sleep(INFINITE);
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
