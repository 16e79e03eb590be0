// The overlay builder page, built into nowplaying.exe and served at /setup.
#pragma once

#include <string>

std::string SetupPage();
