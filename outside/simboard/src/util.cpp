/*
 * Helpers for the simulated board: making a path given to an intercepted call absolute and
 * normalised, checking the sandbox variable, sending /proc paths to placeholder files under the
 * state directory, and creating directories and small text files through the real open, write and
 * close. canonical_path works on text only: it resolves no symbolic links and checks that nothing
 * exists. page_size asks the system once and keeps the answer.
 */
#include "core.h"

#include "bridge.h"

#include <varda_sim/board.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace varda::sim::detail {

// Gives nothing for a null or empty path, a trailing slash (except "/" itself), a relative path
// with a dirfd other than AT_FDCWD, or a getcwd failure. For example, with cwd /home/a,
// "b/../c/./d" becomes /home/a/c/d.
std::optional<std::string> canonical_path(int dirfd, const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return std::nullopt;
    std::string_view given(path);
    if (given.size() > 1 && given.back() == '/')
        return std::nullopt;
    std::string full;
    if (given.front() != '/') {
        if (dirfd != AT_FDCWD)
            return std::nullopt;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::nullopt;
        full = cwd;
        full += '/';
    }
    full += given;

    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." at the root stays at the root, so "/../x" becomes "/x".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    // When every part is removed, as with "/..", the result is "/".
    return out.empty() ? std::string("/") : out;
}

bool sandbox_allows(const std::string &what)
{
    // Only the presence of the variable counts: any value, even an empty one, allows the action.
    if (std::getenv("VARDA_SANDBOX") != nullptr)
        return true;
    std::fprintf(stderr, "varda-sim: not inside the sandbox (VARDA_SANDBOX unset): %s refused\n",
                 what.c_str());
    return false;
}

std::string placeholder_path(const std::string &canonical)
{
    // rfind at position 0 tests for the prefix. substr(5) keeps the slash, so /proc/self/maps
    // becomes kStateDir + "/proc-nodes/self/maps". "/proc" without a slash is returned unchanged.
    if (canonical.rfind("/proc/", 0) == 0)
        return std::string(kStateDir) + "/proc-nodes" + canonical.substr(5);
    return canonical;
}

bool make_dirs(const std::string &dir)
{
    // Makes each prefix that ends before a slash, and then the whole path. "/a/b" makes "/a" and
    // then "/a/b". Starting at 1 skips the root. EEXIST is accepted for any existing entry.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Parent directories are made first. O_NOFOLLOW refuses a symbolic link as the last component. A
// single write that comes up short counts as failure, and so does a failed close.
bool write_text(const std::string &path, const std::string &text)
{
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash)))
        return false;
    const int fd = vsim_real_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const ssize_t n = vsim_real_write(fd, text.data(), text.size());
    const bool ok = n == static_cast<ssize_t>(text.size());
    return vsim_real_close(fd) == 0 && ok;
}

std::size_t page_size()
{
    // A function-local static is set up once even when threads call this at the same time.
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace varda::sim::detail
