// The child's side of a test that runs this program again: its modes, and its standard input.
#pragma once

#include <string>

// One line of our standard input, without its line end; empty at its end.
std::string ReadInputLine();
// Returns when the parent closes our standard input.
void WaitForInputToClose();

// Child modes, dispatched from main before the tests start.
int RunChildMode(int argc, char** argv);
