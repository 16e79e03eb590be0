// Level analysis and the colour it gives: plain logic, no Windows.
#pragma once

#include "host/HostRecords.h"

// levels[k] := the peak |b - 128| of channel k's nonzero bytes, 0 to 127; both 0 for null data.
void AnalyzeLevels(const RenderData* data, uint8_t levels[2]);

void ResetLevels(uint8_t levels[2]);

// The fill colour as a Windows colour value: blue from channel 0, red and green from channel 1.
uint32_t LevelColour(const uint8_t levels[2]);
