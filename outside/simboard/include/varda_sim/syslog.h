// Captures syslog inside the sandbox: a datagram socket bound at /dev/log
// (the sandbox's /dev is private, and no log daemon runs there) whose
// messages a test reads back.
#pragma once

#include <varda_sim/threads.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varda::sim {

struct SyslogLine {
    int priority = -1;     // facility * 8 + level, as sent
    std::string tag;       // the ident, without "[pid]"
    std::string text;      // the message after "tag: "
};

class SyslogCapture : private BoardThread {
public:
    // Binds /dev/log; ok() is false outside the sandbox or when that fails.
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Every message received so far, oldest first.  A message that a call
    // returned from before is always included.
    std::vector<SyslogLine> lines();
    // Only the texts.
    std::vector<std::string> texts();
    void clear();

private:
    void drain();  // with mu_ held
    void run();
    void stop_thread() override;
    void start_thread() override;

    int fd_ = -1;
    int stop_fd_ = -1;
    std::mutex mu_;
    std::vector<SyslogLine> lines_;
    std::thread reader_;
};

}  // namespace varda::sim
