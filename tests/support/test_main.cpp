// Test entry point.  Tests use the system's absolute paths (/tmp/flock,
// /zelkan, /dev/mem, ...), so they run only inside the sandbox, which gives
// each of them its own copy of the machine.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varda::test {

int thread_count()
{
    DIR *dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

namespace {
// Before main: no test has started a thread yet.
const int g_threads_at_start = thread_count();
}  // namespace

int threads_at_start() { return g_threads_at_start; }

}  // namespace varda::test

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
