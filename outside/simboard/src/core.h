// Helpers shared inside libvardasim.
#pragma once

#include "bridge.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace varda::sim::detail {

// Holds one of the board's locks; meanwhile this thread's calls bypass the
// board (vsim_busy), so nothing it calls can wait for the lock it holds.
class BoardLock {
public:
    explicit BoardLock(std::mutex &mu) : mu_(mu)
    {
        ++vsim_busy;
        mu_.lock();
    }
    ~BoardLock()
    {
        mu_.unlock();
        --vsim_busy;
    }
    BoardLock(const BoardLock &) = delete;
    BoardLock &operator=(const BoardLock &) = delete;

private:
    std::mutex &mu_;
};

// The absolute, lexically canonical form of `path` (no "//", ".", ".." or
// trailing "/"); relative paths are taken against the working directory when
// dirfd is AT_FDCWD.  Nothing for other directories, or a trailing "/".
std::optional<std::string> canonical_path(int dirfd, const char *path);

// True inside the sandbox; else a line on stderr saying that `what` is
// refused.  The board never writes files outside the sandbox.
bool sandbox_allows(const std::string &what);

// The file that stands for a served node: the node's own path, except under
// /proc, where nothing can be created; those stand in the state directory.
std::string placeholder_path(const std::string &canonical);

// mkdir -p.
bool make_dirs(const std::string &dir);
// Creates or replaces a small text file (and its directory).
bool write_text(const std::string &path, const std::string &text);

std::size_t page_size();

}  // namespace varda::sim::detail
