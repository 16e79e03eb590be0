// Messages that say what went wrong and what to do, no Windows: what kind of file a DLL path names,
// why such a file does not load, and a system message's %1 inserts filled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the first bytes of a file make it, as a library to load.
enum class ModuleKind {
    Empty,        // no bytes at all
    NotAProgram,  // no Windows program header: a text file, a picture, a cut download
    Dll32,        // a 32-bit x86 DLL: the kind this program loads
    Dll64,        // a 64-bit (x64 or ARM64) DLL
    Program,      // an .exe, not a DLL
    OtherMachine, // a DLL for another processor
};
// bytes: the file's start (its first 4 KiB hold every header this reads); size: the file's whole size.
ModuleKind ClassifyModule(const uint8_t* bytes, size_t available, uint64_t size);

// What is known of a DLL path that failed to load.
struct LibraryPathFacts {
    bool exists;
    bool folder;
    ModuleKind kind;     // when it exists and is a file
    bool besideProgram;  // the default, the DLL next to the program, rather than a --dll given
    bool bareName;       // no folder in it: the system searched its folders for it
    bool parentExists;   // the folder it names exists
};

// The message for a DLL that did not load: path (UTF-8) and what it is, the system's words for the
// failure when nothing better is known, and what to do.
std::string LibraryLoadProblem(const std::string& path, const LibraryPathFacts& facts, const std::string& systemText);

// A system message with each insert (%1 to %99, with or without its !format!) replaced by insert, or
// by "it" when there is none; %% is a percent sign, %n a space.
std::string FillInserts(const std::string& message, const std::string& insert);
