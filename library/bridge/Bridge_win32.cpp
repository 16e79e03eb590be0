// The section's placement in the shared image section, and the query export.
#include <windows.h>

#include "host/iTunesTintlamp.h"
#include "library/bridge/ChangeWait_win32.h"
#include "library/bridge/Listeners.h"
#include "library/bridge/OwnerVerdict.h"
#include "library/bridge/Owner_win32.h"
#include "library/bridge/Query.h"
#include "library/bridge/Section_win32.h"
#include "library/bridge/WritersLock.h"

static_assert(kSlotSize == TINTLAMP_TEXT_BUFFER && kMaxTextLength == TINTLAMP_TEXT_LIMIT,
              "an answer fits the buffer the header promises, and a text is cut where it says");
static_assert(kWriterTakeoverPromiseMs == TINTLAMP_WRITER_WAIT_MS && kStoppedWithinMs == TINTLAMP_STOPPED_WITHIN_MS &&
                  kChangeWaitMs == TINTLAMP_CHANGE_WAIT_MS && kUnwokenWaitMs == TINTLAMP_STOPPED_WITHIN_MS,
              "the header promises what the library keeps");

// The loader maps this section once for every process that loads the same file; it is zero in the
// file, so the texts start empty and the state stopped. Constant-initialised: no code may run at load,
// or a newly loading process would wipe the texts of the others.
constinit SharedSection g_SharedSection __attribute__((section(".shared"), shared)) = {};

// Threads: any thread of any process. Only data is used; the answer replaces the key in it.
// Never waits for the player; "wait:N" waits for a write or the state owner's end, kChangeWaitMs at most.
extern "C" int32_t __stdcall GetNowPlayingInfo(uint32_t, uint32_t, char* data, uint32_t, uint32_t, uint32_t)
{
    static constexpr Liveness kLiveness = {OwnerRuns, WaitForChange};
    AnswerQuery(&g_SharedSection, data, kLiveness);
    return TINTLAMP_QUERY_RESULT;
}
