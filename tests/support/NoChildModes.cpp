// The child modes of a test program that has none of its own: its children are other programs, started by
// command line. Alone in its file, so the library's copy is linked only where the program defines none.
#include "tests/support/ChildSide.h"

int RunChildMode(int, char**)
{
    return 12;
}
