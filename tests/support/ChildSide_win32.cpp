// The child's side: its standard input.
#include "tests/support/ChildSide.h"

#include <windows.h>

// Reads standard input straight from its handle, a byte at a time, so what follows a line is still
// there for the next read.
std::string ReadInputLine()
{
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void WaitForInputToClose()
{
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
}
