// Child processes with piped standard handles, kept in one job.
#include "tests/support/ChildProcess.h"

#include <utility>
#include <vector>

#include "apps/common/WinText.h"

// Runs programs with their standard input and output on pipes, and makes sure none outlives the
// tests. StartProgram puts each process in one job and keeps a second handle to it in s_Running;
// ReadChildLine takes single lines while it runs, and FinishChild closes its input, drains its
// output and collects the exit code. EndChildren then goes through s_Running for whatever still
// runs. The job and the list have no lock.
static HANDLE s_Job;
static std::vector<HANDLE> s_Running;  // duplicates of the children's process handles

// Made on first use and kept open, so the handle closes when this process ends, however it ends,
// and the limit then kills the children left in the job.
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

using Deadline = std::pair<HANDLE, DWORD>;  // a process and how long it may still run

// Owns the Deadline it is given. A process that exits in time ends the wait early and is left
// alone.
static DWORD WINAPI EndAfterDeadline(void* parameter)
{
    auto* deadline = static_cast<Deadline*>(parameter);
    if (WaitForSingleObject(deadline->first, deadline->second) == WAIT_TIMEOUT)
        TerminateProcess(deadline->first, 0xDEAD);
    delete deadline;
    return 0;
}

ChildProcess StartProgram(const std::string& commandLine, bool mergeErrors)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE stdinRead, stdinWrite, stdoutRead, stdoutWrite;
    CreatePipe(&stdinRead, &stdinWrite, &inherit, 0);
    CreatePipe(&stdoutRead, &stdoutWrite, &inherit, 0);
    // Both pipes were created inheritable, so our own ends are taken out again: a child holding a
    // copy of stdinWrite would never see its input end.
    SetHandleInformation(stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdoutRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinRead;
    startup.hStdOutput = stdoutWrite;
    startup.hStdError = mergeErrors ? stdoutWrite : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    const std::wstring wide = WideFromUtf8(commandLine);
    // CreateProcessW may write into the command line, so it gets a writable copy with its own
    // terminator.
    std::vector<wchar_t> mutableLine(wide.begin(), wide.end());
    mutableLine.push_back(0);
    ChildProcess child = {};
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    if (CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &info)) {
        AssignProcessToJobObject(ChildJob(), info.hProcess);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        child.process = info.hProcess;
        // FinishChild closes child.process, so EndChildren needs a handle of its own.
        HANDLE tracked;
        if (DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &tracked, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            s_Running.push_back(tracked);
    }
    CloseHandle(stdinRead);
    // While we held this end open, reading stdoutRead would never come to an end.
    CloseHandle(stdoutWrite);
    child.stdinWrite = stdinWrite;
    child.stdoutRead = stdoutRead;
    return child;
}

ChildProcess StartSelf(const std::string& arguments)
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return StartProgram("\"" + Utf8FromWide(path) + "\" " + arguments, false);
}

std::string ReadChildLine(ChildProcess* child)
{
    std::string line;
    char c;
    DWORD got;
    // One byte at a time, so output after the line stays in the pipe for the next call or for
    // FinishChild.
    while (ReadFile(child->stdoutRead, &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();  // a child writing in text mode
    return line;
}

std::string FinishChild(ChildProcess* child, DWORD* exitCode, DWORD timeoutMs)
{
    // Closed first, so a child waiting for the end of its input can go on and exit.
    CloseHandle(child->stdinWrite);
    std::string output;
    char chunk[4096];
    DWORD got;
    // The pipe ends when the child and every process it passed the pipe to have exited; a child that
    // hangs is ended after the timeout so the read cannot block for ever.
    if (child->process) {
        if (WaitForSingleObject(child->process, 0) == WAIT_TIMEOUT) {
            HANDLE watchdog =
                CreateThread(nullptr, 0, EndAfterDeadline, new Deadline(child->process, timeoutMs), 0, nullptr);
            while (ReadFile(child->stdoutRead, chunk, sizeof chunk, &got, nullptr) && got > 0)
                output.append(chunk, got);
            // The watchdog still uses child->process, which is closed below.
            WaitForSingleObject(watchdog, INFINITE);
            CloseHandle(watchdog);
        }
    }
    while (ReadFile(child->stdoutRead, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output.append(chunk, got);
    CloseHandle(child->stdoutRead);
    *exitCode = 0xFFFFFFFF;
    if (child->process) {
        WaitForSingleObject(child->process, timeoutMs);
        GetExitCodeProcess(child->process, exitCode);
        CloseHandle(child->process);
    }
    *child = {};
    return output;
}

// Returns how many had to be terminated: with three started and two already exited, 1.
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
