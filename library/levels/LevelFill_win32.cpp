// The fill itself, through GDI: each fill takes and releases its own device context and brush.
#include "library/levels/LevelFill.h"

#include <windows.h>

#include "library/levels/Levels.h"

void FillLevelColour(WindowHandle window, const HostRect& rect, const uint8_t levels[2])
{
    if (!window)
        return;
    HWND target = static_cast<HWND>(window);
    RECT fill = {rect.left, rect.top, rect.right, rect.bottom};
    // Failures are ignored: a fill that cannot draw has no other effect.
    HDC dc = GetDC(target);
    HBRUSH brush = CreateSolidBrush(LevelColour(levels));
    FillRect(dc, &fill, brush);
    DeleteObject(brush);
    ReleaseDC(target, dc);
}
