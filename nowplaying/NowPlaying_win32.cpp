// The slots' placement in the shared image section and the query export.
#include <cstdint>

#include "SharedSlots.h"

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty. Constant-initialised: no code may run at load, or a newly loading
// process would wipe the texts of the others.
SharedNowPlaying g_NowPlaying __attribute__((section(".shared"), shared)) = {};

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    AnswerQuery(&g_NowPlaying, data);
    return 3;
}
