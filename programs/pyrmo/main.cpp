// pyrmo start-up: the log, then the run (start.cpp).
#include "pyrmo.h"

int main(int argc, char **argv)
{
    openlog("pyrmo", LOG_PID, LOG_USER);
    return pyrmo::run(argc, argv);
}
