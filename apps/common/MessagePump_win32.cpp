// The calling thread's window messages, dispatched.
#include "apps/common/MessagePump_win32.h"

#include <windows.h>

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
