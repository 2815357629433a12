// Runs a diag command in a child whose console is a fresh pseudo-terminal,
// answering each prompt in turn, and returns what the console showed.
#pragma once

#include <varda/diag_console.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pty_fixture.h"

namespace varda::test {

using Answers = std::vector<std::pair<std::string, std::string>>;  // prompt, answer

// Each answer is typed followed by line_end.
inline std::string converse(const std::function<void()> &command, const Answers &answers,
                            const std::string &line_end)
{
    Pty tty;
    const pid_t child = spawn_child(&tty, [&] {
        diag_config_io(tty.slave().c_str(), 0);
        if (diag_init_io() != 0)
            return 3;
        command();
        diag_printf("<DONE>");
        return 0;
    });
    for (const auto &[prompt, answer] : answers) {
        tty.wait_for(prompt);
        tty.type(answer + line_end);
    }
    tty.wait_for("<DONE>");
    EXPECT_EQ(wait_child(child), 0);
    return tty.shown();
}

}  // namespace varda::test
