// Child processes with piped standard handles, kept in one job.
#include "harness/ChildProcess.h"

#include <algorithm>
#include <vector>

#include "apps/common/WinText.h"
#include "harness/TestFiles.h"

static HANDLE s_Job;
static std::vector<HANDLE> s_Running;  // duplicates of the children's process handles

static HANDLE ChildJob()
{
    if (!s_Job) {
        s_Job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(s_Job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return s_Job;
}

// errors: where the child's standard error goes (null: ours); with outputClosed the reading end of its
// output is closed before it starts, as a pipe into a script that has already exited.
static ChildProcess Start(const std::string& commandLine, HANDLE errors, bool mergeErrors, bool outputClosed)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE stdinRead, stdinWrite, stdoutRead, stdoutWrite;
    if (!CreatePipe(&stdinRead, &stdinWrite, &inherit, 0))
        return {};
    if (!CreatePipe(&stdoutRead, &stdoutWrite, &inherit, 0)) {
        CloseHandle(stdinRead);
        CloseHandle(stdinWrite);
        return {};
    }
    SetHandleInformation(stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdoutRead, HANDLE_FLAG_INHERIT, 0);
    if (outputClosed) {
        CloseHandle(stdoutRead);
        stdoutRead = nullptr;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinRead;
    startup.hStdOutput = stdoutWrite;
    startup.hStdError = errors ? errors : mergeErrors ? stdoutWrite : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    const std::wstring wide = WideFromUtf8(commandLine);
    std::vector<wchar_t> mutableLine(wide.begin(), wide.end());
    mutableLine.push_back(0);
    ChildProcess child = {};
    if (CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &info)) {
        AssignProcessToJobObject(ChildJob(), info.hProcess);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        child.process = info.hProcess;
        HANDLE tracked;
        if (DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &tracked, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            s_Running.push_back(tracked);
    }
    CloseHandle(stdinRead);
    CloseHandle(stdoutWrite);
    child.stdinWrite = stdinWrite;
    child.stdoutRead = stdoutRead;
    return child;
}

ChildProcess StartProgram(const std::string& commandLine, bool mergeErrors)
{
    return Start(commandLine, nullptr, mergeErrors, false);
}

ChildProcess StartProgramErrorsTo(const std::string& commandLine, const std::string& errorFile, bool outputClosed)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE errors = CreateFileW(WideFromUtf8(errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, 0, nullptr);
    if (errors == INVALID_HANDLE_VALUE)
        return {};
    ChildProcess child = Start(commandLine, errors, false, outputClosed);
    CloseHandle(errors);
    return child;
}

ChildProcess StartSelf(const std::string& arguments)
{
    return StartProgram("\"" + Utf8FromWide(ProgramPath()) + "\" " + arguments, false);
}

// Whether a byte of the child's output is there to read within the deadline; *closed when it never will be:
// the pipe is closed, or the child has exited and left nothing in it. Its end is not waited for as the
// pipe's end, which a process the child started may hold open for ever (Wine's desktop, started by the
// first program that makes a window, inherits that program's handles).
static bool OutputWithin(ChildProcess* child, DWORD started, DWORD timeoutMs, bool* closed)
{
    *closed = false;
    for (;;) {
        DWORD available = 0;
        if (!child->stdoutRead || !PeekNamedPipe(child->stdoutRead, nullptr, 0, nullptr, &available, nullptr)) {
            *closed = true;
            return false;
        }
        if (available)
            return true;
        if (!child->process || WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0) {
            // Exited: what it wrote is in the pipe already.
            if (PeekNamedPipe(child->stdoutRead, nullptr, 0, nullptr, &available, nullptr) && available)
                return true;
            *closed = true;
            return false;
        }
        if (timeoutMs != INFINITE && GetTickCount() - started > timeoutMs)
            return false;
        Sleep(5);
    }
}

std::string ReadChildLine(ChildProcess* child, DWORD timeoutMs)
{
    std::string line;
    const DWORD started = GetTickCount();
    for (;;) {
        bool closed;
        if (!OutputWithin(child, started, timeoutMs, &closed))
            return line + (closed ? "<output closed>" : "<nothing in time>");
        char c;
        DWORD got;
        if (!ReadFile(child->stdoutRead, &c, 1, &got, nullptr) || got != 1)
            return line + "<output closed>";
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();  // a child writing in text mode
    return line;
}

std::string ReadChildBytes(ChildProcess* child, size_t count, DWORD timeoutMs)
{
    std::string bytes;
    const DWORD started = GetTickCount();
    bool closed;
    while (bytes.size() < count && OutputWithin(child, started, timeoutMs, &closed)) {
        DWORD available = 0;
        PeekNamedPipe(child->stdoutRead, nullptr, 0, nullptr, &available, nullptr);
        std::string chunk(std::max<size_t>(1, std::min<size_t>(available, count - bytes.size())), '\0');
        DWORD got = 0;
        if (!ReadFile(child->stdoutRead, chunk.data(), DWORD(chunk.size()), &got, nullptr) || got == 0)
            break;
        bytes.append(chunk, 0, got);
    }
    return bytes;
}

std::string FinishChild(ChildProcess* child, DWORD* exitCode, DWORD timeoutMs)
{
    CloseHandle(child->stdinWrite);
    std::string output;
    // Read until the child has exited and its output is all in; a child that hangs is ended after timeoutMs.
    const DWORD started = GetTickCount();
    for (;;) {
        bool closed;
        if (OutputWithin(child, started, timeoutMs, &closed)) {
            DWORD available = 0, got = 0;
            PeekNamedPipe(child->stdoutRead, nullptr, 0, nullptr, &available, nullptr);
            std::string chunk(std::min<DWORD>(available ? available : 1, 65536), '\0');
            if (!ReadFile(child->stdoutRead, chunk.data(), DWORD(chunk.size()), &got, nullptr) || got == 0)
                break;
            output.append(chunk, 0, got);
            continue;
        }
        if (closed)
            break;
        TerminateProcess(child->process, 0xDEAD);  // past its time: what it wrote is still read
        WaitForSingleObject(child->process, 5000);
    }
    if (child->stdoutRead)
        CloseHandle(child->stdoutRead);
    *exitCode = 0xFFFFFFFF;
    if (child->process) {
        // A child with no output to read (a closed pipe) is given the rest of its time, then ended.
        const DWORD spent = GetTickCount() - started;
        if (WaitForSingleObject(child->process, spent < timeoutMs ? timeoutMs - spent : 0) == WAIT_TIMEOUT) {
            TerminateProcess(child->process, 0xDEAD);
            WaitForSingleObject(child->process, 5000);
        }
        GetExitCodeProcess(child->process, exitCode);
        CloseHandle(child->process);
    }
    *child = {};
    return output;
}

SplitRun RunSplit(const std::string& commandLine, DWORD timeoutMs)
{
    static int runs = 0;
    const std::string errorFile = TempPath("tintlamp-stderr-" + std::to_string(GetCurrentProcessId()) + "-" +
                                          std::to_string(++runs) + ".txt");
    ChildProcess child = StartProgramErrorsTo(commandLine, errorFile, false);
    SplitRun run;
    run.output = FinishChild(&child, &run.exitCode, timeoutMs);
    run.errors = ReadBytes(errorFile);
    DeleteFileW(WideFromUtf8(errorFile).c_str());
    return run;
}

void EndChild(ChildProcess* child)
{
    if (child->process) {
        TerminateProcess(child->process, 0);
        WaitForSingleObject(child->process, 10000);
        CloseHandle(child->process);
    }
    CloseHandle(child->stdinWrite);
    if (child->stdoutRead)
        CloseHandle(child->stdoutRead);
    *child = {};
}

int EndChildren()
{
    int running = 0;
    for (HANDLE process : s_Running) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            ++running;
        }
        CloseHandle(process);
    }
    s_Running.clear();
    return running;
}
