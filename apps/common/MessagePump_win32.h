// The window messages of the calling thread, dispatched while a program does its own work between them.
#pragma once

// Dispatches every message waiting for this thread.
void PumpMessages();
