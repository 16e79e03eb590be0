// Another program run with its standard input and output piped to us, for the test bench and
// tintbench. Every child started here is put in one job, so none outlives this process, and
// EndChildren ends those still running.
#pragma once

#include <windows.h>

#include <string>

struct ChildProcess {
    HANDLE process;
    HANDLE stdinWrite;
    HANDLE stdoutRead;
};

// commandLine (UTF-8) as CreateProcess takes it; with mergeErrors its standard error comes down the same
// pipe as its output. A child that could not start has a null process.
ChildProcess StartProgram(const std::string& commandLine, bool mergeErrors);
// Its standard error into errorFile (created afresh) instead; with outputClosed its output is a pipe whose
// reading end is already closed (stdoutRead is null), as output into a script that has exited.
ChildProcess StartProgramErrorsTo(const std::string& commandLine, const std::string& errorFile,
                                  bool outputClosed = false);
// This program again, with the given arguments (UTF-8).
ChildProcess StartSelf(const std::string& arguments);
// One line of its output, without the line end. A line cut short ends in "<output closed>" at the end of
// the output, or "<nothing in time>" when timeoutMs passed first.
std::string ReadChildLine(ChildProcess* child, DWORD timeoutMs = INFINITE);
// count bytes of its output, or those that came within timeoutMs.
std::string ReadChildBytes(ChildProcess* child, size_t count, DWORD timeoutMs);
// Closes its input, reads the rest of its output and waits for it to exit (ending it after
// timeoutMs); *exitCode is 0xFFFFFFFF for a child that never started.
std::string FinishChild(ChildProcess* child, DWORD* exitCode, DWORD timeoutMs = 60000);
// A program run to its end (ended after timeoutMs), its standard output and error kept apart: the
// errors go through a file of each run's own.
struct SplitRun {
    DWORD exitCode;
    std::string output, errors;
};
SplitRun RunSplit(const std::string& commandLine, DWORD timeoutMs = 30000);
// Ends the child at once, its output unread.
void EndChild(ChildProcess* child);
// Ends every child started here that still runs; returns how many there were.
int EndChildren();
