// Every Windows test program's entry: its child modes (RunChildMode: its own, else NoChildModes.cpp's),
// else GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/ChildSide.h"
#include "harness/ChildProcess.h"

// Every child a test started is ended with that test, whatever happened in it, so none lives on to
// hold the shared section (and its texts) into the next test.
struct EndChildrenAfterEachTest : testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (int left = EndChildren())
            fprintf(stderr, "%s.%s left %d child process(es) running; ended them\n", test.test_suite_name(),
                    test.name(), left);
    }
};

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc >= 2 && strncmp(argv[1], "--child-", 8) == 0)
        return RunChildMode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new EndChildrenAfterEachTest);
    return RUN_ALL_TESTS();
}
