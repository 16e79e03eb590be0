// tintlamp_publisher.exe: a player the browser tests and the benchmarks drive from a script, one
// command a line on standard input:
//   play TITLE<TAB>ARTIST<TAB>ALBUM   (UTF-8; stored in the system's code page, as a player stores them)
//   pause | resume | stop
// Each is answered "ok MICROSECONDS", the system time (since 1970) just before the library took it, so a
// reader's latency is measured from the publish itself. It ends when its input closes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "apps/common/WinText.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/ChildSide.h"

static unsigned long long NowMicroseconds()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32 | now.dwLowDateTime) / 10 - 11644473600000000ull;
}

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    HMODULE module = LoadTintlamp();
    void* context = nullptr;
    VisualHandler handler = module ? StartVisual(module, &context) : nullptr;
    if (!handler) {
        fprintf(stderr, "tintlamp_publisher: cannot start the library's visualizer\n");
        return 2;
    }
    for (std::string line; !(line = ReadInputLine()).empty();) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const unsigned long long at = NowMicroseconds();
        int32_t result = -1;
        if (command == "play" && space != std::string::npos) {
            std::string texts[3];
            std::string rest = line.substr(space + 1);
            for (int i = 0; i < 3; ++i) {
                const size_t tab = rest.find('\t');
                texts[i] = AnsiFromWide(WideFromUtf8(rest.substr(0, tab)));
                rest = tab == std::string::npos ? "" : rest.substr(tab + 1);
            }
            TrackRecord track = MakeTrack(texts[0], texts[1], texts[2]);
            TrackMessageRecord play = {&track};
            result = handler(FourCC("vply"), &play, context);
        } else if (command == "pause" || command == "resume" || command == "stop") {
            result = handler(FourCC(command == "pause" ? "vpau" : command == "resume" ? "vunp" : "vstp"), nullptr, context);
        }
        if (result == 0)
            printf("ok %llu\n", at);
        else
            printf("failed %s (%d)\n", line.c_str(), int(result));
        fflush(stdout);
    }
    handler(FourCC("clr "), nullptr, context);
    return 0;
}
