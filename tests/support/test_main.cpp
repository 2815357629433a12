// Test entry point.  Tests use the system's absolute paths (/tmp/flock,
// /zelkan, /dev/mem, ...), so they run only inside the sandbox, which gives
// each of them its own copy of the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            listing = true;
    if (!listing && std::getenv("VARDA_SANDBOX") == nullptr) {
        std::fprintf(stderr,
                     "%s: tests run only inside the sandbox; "
                     "use ctest, or outside/sandbox/varda-sandbox %s\n",
                     argv[0], argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
