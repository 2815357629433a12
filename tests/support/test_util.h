// Small helpers shared by the tests.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lone_child.h"

namespace varda::test {

// Whether the heavy tests (power-cut sweeps and the like) try every point
// or a fixed sample of them: VARDA_TEST_SIZE in the environment ("full" or
// "sample"), else the configuration's default (a sample under the emulator).
inline bool full_size()
{
    const char *size = std::getenv("VARDA_TEST_SIZE");
#ifdef VARDA_TEST_SIZE_DEFAULT
    if (size == nullptr)
        size = VARDA_TEST_SIZE_DEFAULT;
#endif
    return size == nullptr || std::string_view(size) != "sample";
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An executable shell script at path.
inline void write_script(const std::string &path, const std::string &body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Lower-case hexadecimal of len bytes.
inline std::string hex(const unsigned char *p, std::size_t len)
{
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

// Forks `children` processes that start together; child k runs body(k) and
// exits with 0 when it returns true.  Every child must exit 0.
template <class Body>
void run_children_together(int children, Body body)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < children; ++k) {
        pid_t pid = fork_alone();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // released when the gate closes
            _exit(body(k) ? 0 : 1);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The user and group that hostile files of the tests belong to.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// In the child `pid` (in the parent: waits for it): switches to `uid` and
// `gid` for good and runs body(); true when the switch worked and body
// returned true.
template <class Body>
bool run_as_user(pid_t pid, uid_t uid, gid_t gid, Body body)
{
    if (pid < 0)
        return false;
    if (pid == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
        _exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs body() in a child (forked alone) that switched to `uid` and `gid`
// for good; true when the switch worked and body returned true.
template <class Body>
bool as_user(uid_t uid, gid_t gid, Body body)
{
    return run_as_user(fork_alone(), uid, gid, body);
}

// The same for a body of system calls only (no allocation, no lock), from
// a process whose other threads keep running.
template <class Body>
bool as_user_syscalls_only(uid_t uid, gid_t gid, Body body)
{
    return run_as_user(fork(), uid, gid, body);
}

// Runs body() as kOtherUid and kOtherGid, as a local user without
// privileges would plant files.
template <class Body>
bool as_other_user(Body body)
{
    return as_user(kOtherUid, kOtherGid, body);
}

// The platform account (kmenu runs as it), added to the sandbox's own
// /etc/passwd and /etc/group when missing; false when it cannot be.
inline bool add_platform_account(uid_t *uid, gid_t *gid)
{
    if (getpwnam("varidev8") == nullptr) {
        std::ofstream("/etc/passwd", std::ios::app) << "varidev8:x:3008:3008::/nonexistent:/usr/sbin/nologin\n";
        std::ofstream("/etc/group", std::ios::app) << "varidev8:x:3008:\n";
    }
    const passwd *pw = getpwnam("varidev8");
    if (pw == nullptr)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    // On the board the account is there before root makes the folder of the
    // locks it shares, and so the folder is in its group.
    struct stat shared {};
    constexpr const char *kSharedLocks = "/run/bsp_lock/shared";
    return stat(kSharedLocks, &shared) != 0 || shared.st_gid == *gid ||
           (chown(kSharedLocks, 0, *gid) == 0 && chmod(kSharedLocks, 02770) == 0);
}

// The entries beside `path` in its folder whose names begin with its own
// name and a dot: where a plant there was moved aside.
inline std::vector<std::string> entries_beside(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = path.substr(slash + 1) + ".";
    std::vector<std::string> found;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *e = readdir(dir))
            if (std::string_view(e->d_name).starts_with(prefix))
                found.push_back(folder + "/" + e->d_name);
        closedir(dir);
    }
    return found;
}

// Removes every System V segment of the sandbox's own IPC namespace.
inline void remove_all_segments()
{
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        long key = 0;
        int id = -1;
        if (fields >> key >> id)
            shmctl(id, IPC_RMID, nullptr);
    }
}

// Writer k logs its i-th line with the format "child%d line%04d %s\n",
// k, i and child_line_fill(k).
inline std::string child_line_fill(int k) { return std::string(40, static_cast<char>('a' + k)); }

// Checks a log text written by `children` writers of `lines` lines each:
// every line is a whole stamped child line or matches `other` (a regular
// expression for the text after the stamp, without groups of its own), and
// each writer's lines are all there in order.  Returns how many lines
// matched `other`.  (Out of line: <regex> is slow to compile.)
int expect_whole_child_lines(const std::string &text, int children, int lines, const std::string &other = "");

}  // namespace varda::test
