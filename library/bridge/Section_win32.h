// The section itself, as the loader maps it into this process: for the bridge's Windows side alone.
#pragma once

#include "library/bridge/Section.h"

extern SharedSection g_SharedSection;
