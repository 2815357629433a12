// Whether another process waits for the update lock.  The lock is polled
// (the wait is bounded), so a waiter leaves no trace in /proc/locks: it
// shows as a process other than this one holding the lock file open while
// this one holds the lock.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace update_lock_test {

inline bool other_process_opened(const std::string &path)
{
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    const std::string me = std::to_string(::getpid());
    bool found = false;
    for (const dirent *e; !found && (e = ::readdir(proc)) != nullptr;) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == me)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        for (const dirent *f; dir != nullptr && !found && (f = ::readdir(dir)) != nullptr;) {
            char target[256] = {};
            const std::string link = fds + "/" + f->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            found = n > 0 && path == std::string(target, static_cast<std::size_t>(n));
        }
        if (dir != nullptr)
            ::closedir(dir);
    }
    ::closedir(proc);
    return found;
}

// True once another process holds /tmp/tmp_for_bsp_sync open (within 20 s).
inline bool someone_waits_for_update_lock()
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (other_process_opened("/tmp/tmp_for_bsp_sync"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace update_lock_test
