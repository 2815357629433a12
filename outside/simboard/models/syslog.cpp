// A /dev/log reader for tests.
#include <varda_sim/syslog.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../src/core.h"

namespace varda::sim {

namespace {

constexpr const char *kDevLog = "/dev/log";

// "<PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT" as the C library sends it.
SyslogLine parse(std::string_view raw)
{
    // Each part is optional. With no '>', the text keeps its '<'. A stamp is removed only when
    // characters 3 and 15 are spaces. With no ": ", tag stays empty and the whole rest is text.
    // For example, "<13>myd[42]: ok" gives priority 13, tag "myd" and text "ok".
    SyslogLine line;
    if (raw.starts_with('<')) {
        const auto end = raw.find('>');
        if (end != std::string_view::npos) {
            line.priority = std::atoi(std::string(raw.substr(1, end - 1)).c_str());
            raw.remove_prefix(end + 1);
        }
    }
    constexpr std::size_t kStamp = 16;  // "Mmm dd hh:mm:ss "
    if (raw.size() >= kStamp && raw[3] == ' ' && raw[15] == ' ')
        raw.remove_prefix(kStamp);
    const auto colon = raw.find(": ");
    if (colon != std::string_view::npos) {
        std::string_view tag = raw.substr(0, colon);
        if (const auto bracket = tag.find('['); bracket != std::string_view::npos)
            tag = tag.substr(0, bracket);
        line.tag = tag;
        raw.remove_prefix(colon + 2);
    }
    line.text = raw;
    return line;
}

}  // namespace

SyslogCapture::SyslogCapture()
{
    if (!detail::sandbox_allows(kDevLog))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Any old socket file at /dev/log is removed before bind, since bind fails on a path that
    // already exists.
    std::strncpy(addr.sun_path, kDevLog, sizeof addr.sun_path - 1);
    ::unlink(kDevLog);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // If the eventfd or the bind fails, the socket is closed and fd_ is left unset, so the
    // destructor does no unlink; a valid stop_fd_ is still closed there.
    if (stop_fd_ < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    // The reader keeps the socket's queue short, so that a process that logs
    // much never waits for the test to read.
    detail::add_board_thread(this);
}

SyslogCapture::~SyslogCapture()
{
    // The board-thread entry is removed before the reader stops and the socket closes.
    if (fd_ >= 0)
        detail::remove_board_thread(this);
    stop_thread();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(kDevLog);
    }
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
}

void SyslogCapture::drain()
{
    std::array<char, 65536> buf;
    for (;;) {
        // Reads without blocking until recv fails, usually because the queue is empty. Each
        // datagram becomes one line, and one longer than 64 KiB is cut to the buffer. Callers hold
        // mu_.
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            return;
        lines_.push_back(parse(std::string_view(buf.data(), static_cast<std::size_t>(n))));
    }
}

void SyslogCapture::stop_thread()
{
    if (!reader_.joinable())
        return;
    const uint64_t one = 1;
    // The eventfd write wakes the reader's poll; the read afterwards resets the counter to 0,
    // which a restarted reader needs so that it does not see the old stop and quit at once.
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    reader_.join();
    uint64_t count = 0;
    [[maybe_unused]] const auto m = ::read(stop_fd_, &count, sizeof count);  // ready for the next start
}

void SyslogCapture::start_thread()
{
    if (!reader_.joinable())
        reader_ = std::thread([this] { run(); });
}

void SyslogCapture::run()
{
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    for (;;) {
        // EINTR retries the poll, and any other poll error ends the reader.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop takes priority over pending log data, which stays queued until the next lines or
        // clear.
        if (fds[1].revents != 0)
            return;
        std::lock_guard lock(mu_);
        drain();
    }
}

std::vector<SyslogLine> SyslogCapture::lines()
{
    std::lock_guard lock(mu_);
    // Draining first includes datagrams already queued even if the reader has not run yet; the
    // caller gets a copy of lines_.
    if (fd_ >= 0)
        drain();
    return lines_;
}

std::vector<std::string> SyslogCapture::texts()
{
    std::vector<std::string> out;
    for (const auto &line : lines())
        out.push_back(line.text);
    return out;
}

void SyslogCapture::clear()
{
    std::lock_guard lock(mu_);
    // Draining before clearing keeps datagrams that are already queued from showing up after
    // clear.
    if (fd_ >= 0)
        drain();
    lines_.clear();
}

}  // namespace varda::sim
