// The storage scenario inside the test tier's guest, over the kernel's own
// nandsim and mtdram: writes its record to the file named on the command
// line, for the host to compare with its own run.
#include "storage_scenario.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <record file>\n", argv[0]);
        return 2;
    }
    const std::string record = storage_scenario::run();
    std::ofstream(argv[1]) << record;
    std::fputs(record.c_str(), stdout);
    return record.empty() ? 1 : 0;
}
