// Holding one forked process at a chosen system call of its own while
// others run: renameat2 (an exchange, or a fresh entry put at a watched
// name), shmget (a segment made exclusively) and openat and fstatat (a
// look at a watched name) are replaced in the test binary and seen by the
// library, as the binary's own definitions come first.  The
// replacements reach every test of the binary, so a source that includes
// this goes in a binary of its own (ALONE), and includes it once.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace varda::test::held {

enum class Call { kExchange, kExclusiveSegment, kLook, kPut };

struct Stop {
    Call call;
    int nth;  // the nth such call of the process
    // Forks a child there first that lives on, sharing the open files (and
    // so the locks' descriptions) of that moment, as a command another
    // thread starts meanwhile would: until the test ends the process.
    bool child_lives_on = false;
};

// Set in the held child only, after its fork: the calls below stop it
// there, say so on `report` and wait for a byte on `release`.  Only
// system calls, as the library may make these calls anywhere.
struct Hold {
    bool armed = false;
    std::array<Stop, 2> stops{};
    int count = 0;
    int report = -1;
    int release = -1;
    std::array<int, 4> seen{};
    // The name whose opens are kLook calls, and renames onto it without an
    // exchange kPut calls (empty: none), as the library names it in its
    // folder.
    std::array<char, 64> look{};
    int lives_until = -1;  // read by the children of child_lives_on: its end
};
inline Hold g_hold;

inline void at_call(Call call)
{
    if (!g_hold.armed)
        return;
    const int nth = ++g_hold.seen[static_cast<int>(call)];
    for (int i = 0; i < g_hold.count; ++i) {
        if (g_hold.stops[i].call != call || g_hold.stops[i].nth != nth)
            continue;
        const char stopped = 'S';
        char go = 0;
        if (g_hold.stops[i].child_lives_on && fork() == 0) {
            while (read(g_hold.lives_until, &go, 1) > 0) {
            }
            _exit(0);
        }
        if (write(g_hold.report, &stopped, 1) != 1 || read(g_hold.release, &go, 1) != 1)
            _exit(3);
    }
}

// A child that says one letter at each step on `report` and goes on at a
// byte on `release`.
struct Proc {
    pid_t pid = -1;
    int report = -1;
    int release = -1;
    int lives_until = -1;  // closed: the children it left end
};

inline void say(int fd, char c)
{
    if (write(fd, &c, 1) != 1)
        _exit(4);
}

using Body = void (*)(int k, int report, int release);

// The definitions of openat and fstatat that the replacements below stand
// in front of, found once at start: a child forked from a process with
// threads may not look them up.  Where files are 64-bit the declarations'
// own symbols are the ...64 ones.
using OpenAt = int (*)(int, const char *, int, ...);
using FstatAt = int (*)(int, const char *, struct stat *, int);
inline std::atomic<OpenAt> g_next_openat{nullptr};
inline std::atomic<FstatAt> g_next_fstatat{nullptr};

template <class Fn>
Fn next_definition(std::atomic<Fn> &cached, [[maybe_unused]] const char *name, [[maybe_unused]] const char *name64)
{
    Fn next = cached.load(std::memory_order_acquire);
    if (next == nullptr) {
#ifdef __USE_FILE_OFFSET64
        next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name64));
#else
        next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
#endif
        cached.store(next, std::memory_order_release);
    }
    return next;
}

inline OpenAt next_openat() { return next_definition(g_next_openat, "openat", "openat64"); }
inline FstatAt next_fstatat() { return next_definition(g_next_fstatat, "fstatat", "fstatat64"); }

__attribute__((constructor)) static void find_next_definitions()
{
    next_openat();
    next_fstatat();
}

// Whether `path` is the name that kLook stops watch.
inline bool is_look(const char *path)
{
    return g_hold.armed && g_hold.look[0] != '\0' && std::strcmp(path, g_hold.look.data()) == 0;
}

// Forked from a process with one thread (checked by the caller), so the
// child may do anything; `body` ends it.  Held at `stops` (none: never);
// kLook stops count the opens and status looks of `look`, kPut stops the
// fresh entries put there.
inline Proc start(int k, const std::vector<Stop> &stops, Body body, const char *look = nullptr)
{
    int up[2], down[2], lives[2];
    if (pipe(up) != 0 || pipe(down) != 0 || pipe(lives) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        close(lives[1]);
        g_hold.lives_until = lives[0];
        if (!stops.empty()) {
            g_hold.count = static_cast<int>(stops.size());
            std::copy(stops.begin(), stops.end(), g_hold.stops.begin());
            g_hold.report = up[1];
            g_hold.release = down[0];
            if (look != nullptr)
                std::strncpy(g_hold.look.data(), look, g_hold.look.size() - 1);
            g_hold.armed = true;
        }
        body(k, up[1], down[0]);
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    close(lives[0]);
    return {pid, up[0], down[1], lives[1]};
}

// Ends what is left of `procs` (killed and waited for) and closes their
// pipes.
inline void end_all(std::vector<Proc> &procs)
{
    for (const Proc &p : procs) {
        if (p.pid > 0) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, 0);
        }
        close(p.report);
        close(p.release);
        close(p.lives_until);
    }
    procs.clear();
}

// Bounds of the waits.  What must happen soon is waited for so long that
// only a process held for good misses it; what must not happen while a
// process is held is watched for longer than any wait a process could make
// on a timer before going on without the held one.
constexpr int kHeldForGoodMs = 120000;
constexpr int kStillHeldMs = 4000;  // beyond the library's 3 s against plants

// Milliseconds left until `end`, at least 0.
inline int ms_until(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long>(0, left.count()));
}

// The next word of `p` within `ms`; 0 when none came.
inline char next_word(const Proc &p, int ms)
{
    pollfd pfd{p.report, POLLIN, 0};
    char c = 0;
    if (poll(&pfd, 1, ms) != 1 || read(p.report, &c, 1) != 1)
        return 0;
    return c;
}

// Lets `p` go on; false when it is gone.
inline bool let_go(const Proc &p)
{
    const char go = 'G';
    return write(p.release, &go, 1) == 1;
}

}  // namespace varda::test::held

// Held before an exchange (at the first of a put: between the look at the
// name and the exchange; at the second: between the exchange and the
// put-back), or before a fresh entry is put at the watched name where it
// was free (between the look that found it missing and the put).
extern "C" __attribute__((visibility("default"))) int renameat2(int olddir, const char *oldpath, int newdir,
                                                                 const char *newpath, unsigned flags) noexcept
{
    if ((flags & RENAME_EXCHANGE) != 0)
        varda::test::held::at_call(varda::test::held::Call::kExchange);
    else if (varda::test::held::is_look(newpath))
        varda::test::held::at_call(varda::test::held::Call::kPut);
    return static_cast<int>(syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags));
}

// Held at an open of the watched name: a look at what stands there.  The
// declaration's own symbol (openat64 where files are 64-bit) is the one the
// library calls; the open itself is the next definition's (the simulated
// board's, which serves its nodes, or the C library's).
extern "C" __attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (varda::test::held::is_look(path))
        varda::test::held::at_call(varda::test::held::Call::kLook);
    if (const auto next = varda::test::held::next_openat())
        return next(dir, path, flags, mode);
    return static_cast<int>(syscall(SYS_openat, dir, path, flags | O_LARGEFILE, mode));
}

// Held at a look at the watched name by its status, as at an open.
extern "C" __attribute__((visibility("default"))) int fstatat(int dir, const char *path, struct stat *st,
                                                               int flags) noexcept
{
    if (varda::test::held::is_look(path))
        varda::test::held::at_call(varda::test::held::Call::kLook);
    if (const auto next = varda::test::held::next_fstatat())
        return next(dir, path, st, flags);
    errno = ENOSYS;
    return -1;
}

// Held after a segment was made exclusively: between it and its record.
extern "C" __attribute__((visibility("default"))) int shmget(key_t key, size_t size, int flags) noexcept
{
    const int id = static_cast<int>(syscall(SYS_shmget, key, size, flags));
    if (id >= 0 && (flags & (IPC_CREAT | IPC_EXCL)) == (IPC_CREAT | IPC_EXCL))
        varda::test::held::at_call(varda::test::held::Call::kExclusiveSegment);
    return id;
}
