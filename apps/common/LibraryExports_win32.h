// Exports looked up by name in a loaded module, the library's two among them: the one place a program or
// a test turns GetProcAddress's answer into a function of its own type.
#pragma once

#include <windows.h>

#include "host/iTunesTintlamp.h"

// An export of a loaded module by name, as the function type the caller gives; null when there is none.
template <typename Function>
Function FindExport(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The player's entry point; null for a module that is no plug-in.
inline iTunesPluginMainProc FindPluginEntry(HMODULE module)
{
    return FindExport<iTunesPluginMainProc>(module, "iTunesPluginMain");
}

// The now-playing query; null for a plug-in without the bridge.
inline GetNowPlayingInfoProc FindNowPlayingQuery(HMODULE module)
{
    return FindExport<GetNowPlayingInfoProc>(module, "GetNowPlayingInfo");
}
