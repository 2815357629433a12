// Owners for what the platform code opens and allocates.
#pragma once

#include <varda/os.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace varda {

// A descriptor owned by one scope.  `Close` is close(2), or dc_close where
// a failing close is to be logged as the wrappers do.
template <int (*Close)(int)>
class BasicFd {
public:
    BasicFd() = default;
    explicit BasicFd(int fd) : fd_(fd) {}
    BasicFd(const BasicFd &) = delete;
    BasicFd &operator=(const BasicFd &) = delete;
    BasicFd(BasicFd &&o) noexcept : fd_(o.release()) {}
    BasicFd &operator=(BasicFd &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~BasicFd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands the descriptor over; this owner keeps none.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            Close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

using Fd = BasicFd<::close>;
using LoggedFd = BasicFd<dc_close>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
// A stdio stream owned by one scope.
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace varda
