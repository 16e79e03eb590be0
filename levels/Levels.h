// Level analysis and the colour it gives: plain logic, no Windows.
#pragma once

#include "../plugin/VisualInstance.h"

// Both levels := the peak |b - 128| of each channel's nonzero bytes; both 0 for null data.
void AnalyzeLevels(VisualInstance* instance, const RenderData* data);

void ResetLevels(VisualInstance* instance);

// The fill colour as a Windows colour value: blue from channel 0, red and green from channel 1.
uint32_t LevelColour(const uint8_t levels[2]);

// Draws the level colour into the instance's rectangle; nothing without a window.
void PaintLevels(const VisualInstance* instance);
