// A hardware data breakpoint on one word of memory, for one thread: the thread stops right after it
// writes the word (inside a vectored exception handler, so exactly there) and goes on when told, or
// sleeps a given time at each write, for tests that hold a writer at an exact point of its write.
#pragma once

#include <windows.h>

#include <atomic>

struct WordBreak {
    DWORD threadId;
    int stopAt;        // the write (1 for the first) at which the thread stops until go is set; 0 never
    DWORD sleepMs;     // at every other write, sleep this long
    HANDLE stopped;    // set when it has stopped
    HANDLE go;         // what it waits for
    std::atomic<int> hits;
};

namespace word_break_detail {
inline std::atomic<WordBreak*> g_Breaks[8];

inline LONG CALLBACK Handle(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP || !(exception->ContextRecord->Dr6 & 1))
        return EXCEPTION_CONTINUE_SEARCH;
    exception->ContextRecord->Dr6 = 0;
    for (auto& slot : g_Breaks) {
        WordBreak* brk = slot.load();
        if (!brk || brk->threadId != GetCurrentThreadId())
            continue;
        if (++brk->hits == brk->stopAt) {
            SetEvent(brk->stopped);
            WaitForSingleObject(brk->go, INFINITE);
        } else if (brk->sleepMs) {
            Sleep(brk->sleepMs);
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace word_break_detail

// Arms a breakpoint on writes of the 4-byte word for the thread (which must be waiting, not running our
// code between here and its resume); brk stays registered until DisarmWordBreak.
inline bool ArmWordBreak(HANDLE thread, const void* word, WordBreak* brk)
{
    static PVOID handler = AddVectoredExceptionHandler(1, word_break_detail::Handle);
    if (!handler)
        return false;
    brk->stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    brk->go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    brk->threadId = GetThreadId(thread);
    bool registered = false;
    for (auto& slot : word_break_detail::g_Breaks) {
        WordBreak* empty = nullptr;
        if (slot.compare_exchange_strong(empty, brk)) {
            registered = true;
            break;
        }
    }
    if (!registered || SuspendThread(thread) == DWORD(-1))
        return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    bool armed = GetThreadContext(thread, &context);
    context.Dr0 = DWORD(reinterpret_cast<uintptr_t>(word));
    context.Dr7 = 1 | 1u << 16 | 3u << 18;  // DR0 on, on writes, 4 bytes
    context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    armed = armed && SetThreadContext(thread, &context);
    ResumeThread(thread);
    return armed;
}

inline void DisarmWordBreak(WordBreak* brk)
{
    for (auto& slot : word_break_detail::g_Breaks) {
        WordBreak* mine = brk;
        slot.compare_exchange_strong(mine, nullptr);
    }
    SetEvent(brk->go);
    CloseHandle(brk->stopped);
    CloseHandle(brk->go);
}
