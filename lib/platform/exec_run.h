// The one way the library starts a program: shared by command execution and
// by the capture runner of the console layer, which differ only in limits,
// messages, codes and where the program's output goes.
#ifndef VARDA_LIB_PLATFORM_EXEC_RUN_H
#define VARDA_LIB_PLATFORM_EXEC_RUN_H

#include <varda/log.h>

namespace varda {

struct ExecRequest {
    const char *cmd;          // the command as the caller gave it, for messages
    char *line;               // a private copy of it, split in place
    bool wait;                // wait for the child and return its result
    int output_fd;            // -1: the caller's standard output and error; else both go here
    const char *refused_fmt;  // message for a program name with a refused character
    dc_log_id vfork_log;
    dc_errcode vfork_failed;
    dc_log_id wait_log;
    dc_errcode wait_failed;
};

// 0 at once when not waiting; else 0, the program's exit code, 126 for a
// refused program name, 127 when it could not be started, or the raw wait
// status of a child ended by a signal.
int exec_line(const ExecRequest &req);

}  // namespace varda

#endif
