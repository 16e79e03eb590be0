// A plug-in's result code in words, for the messages of the programs that stand in for the player.
#pragma once

#include <cstdint>
#include <string>

// "-108 (out of memory)": the name the player's own code has, and the number kept for a search.
std::string ResultText(int32_t result);
