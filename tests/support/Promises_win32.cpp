// Polling the library for what it promises within a time.
#include "tests/support/Promises.h"

#include <windows.h>

#include "apps/common/NowPlayingQuery.h"

// Asks the library over and over, timing each answer from before the first question.
std::string AnswerWithin(GetNowPlayingInfoProc query, const char* key, const std::string& expected, uint32_t withinMs,
                         double* tookMs)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        std::string answer = QueryNowPlaying(query, key);
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        // Tested after asking, so a withinMs of 0 still asks once; a late match is returned too,
        // its lateness told only by *tookMs.
        if (answer == expected || ms >= withinMs) {
            if (tookMs)
                *tookMs = ms;
            return answer;
        }
        Sleep(0);
    }
}
