// The fill itself, through GDI: each paint takes and releases its own device context and brush.
#include <windows.h>

#include "Levels.h"

void PaintLevels(const VisualInstance* instance)
{
    if (!instance->window)
        return;
    HWND window = static_cast<HWND>(instance->window);
    RECT fill = {instance->rect.left, instance->rect.top, instance->rect.right, instance->rect.bottom};
    // Failures are ignored: a paint that cannot draw has no other effect.
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(LevelColour(instance->levels));
    FillRect(dc, &fill, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}
