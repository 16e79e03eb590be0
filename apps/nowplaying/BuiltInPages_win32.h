// The pages built into nowplaying.exe as resources: the overlay (served, and written into a folder
// that has none) and the overlay builder, served at /setup.
#pragma once

#include <string>

std::string OverlayPage();
std::string SetupPage();
