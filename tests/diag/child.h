// Runs a test body in a child process: for services that live once per
// process, as they do once per start of the product.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "lone_child.h"

namespace varda::test {

// The child fails the test when an expectation in it fails; with `killed`
// it ends by SIGKILL after body, as a crashed product would.
inline void in_child(const std::function<void()> &body, bool killed = false)
{
    const pid_t pid = fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        if (killed)
            kill(getpid(), SIGKILL);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (killed)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace varda::test
