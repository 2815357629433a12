/* The C library calls that the board intercepts.
 *
 * Every call on a served node goes to the board (bridge.h); every other call
 * goes unchanged to the next definition, normally the C library's, found
 * once with dlsym(RTLD_NEXT).  Compiled without _FILE_OFFSET_BITS=64, so that
 * the plain names (off_t, struct stat) and the 64 names (off64_t, struct
 * stat64) each get their own types: on 32-bit ABIs they are different
 * functions; on 64-bit ones the same.
 *
 * Calls libc makes inside itself do not come here: fopen and realpath are
 * intercepted whole for that reason, and a served FILE is a fopencookie
 * stream over the board. */
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "bridge.h"

#ifndef CLOSE_RANGE_CLOEXEC
/* The kernel's flag value for close_range to only mark descriptors close-on-exec, for headers that
   lack it. */
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

/* libc exports these without declaring them (fortified calls and the old
 * versioned stat interface). */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
ssize_t __read_chk(int fd, void *buf, size_t len, size_t buflen);
ssize_t __pread_chk(int fd, void *buf, size_t len, off_t off, size_t buflen);
ssize_t __pread64_chk(int fd, void *buf, size_t len, off64_t off, size_t buflen);
char *__realpath_chk(const char *path, char *resolved, size_t resolvedlen);
/* The versioned stat entry points take the structure layout version as their first argument and
   pass it on unchanged. */
int __xstat(int ver, const char *path, struct stat *st);
int __xstat64(int ver, const char *path, struct stat64 *st);
int __lxstat(int ver, const char *path, struct stat *st);
int __lxstat64(int ver, const char *path, struct stat64 *st);
int __fxstat(int ver, int fd, struct stat *st);
int __fxstat64(int ver, int fd, struct stat64 *st);
int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags);
int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags);
int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen);
int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *ss,
                size_t fdslen);

/* ---- the next definitions ---------------------------------------------- */

static void *resolve(void **slot, const char *name, int required)
{
    /* The cached pointer is read with acquire ordering, so a thread sees a pointer another thread
       stored completely. Two threads that resolve at once both store the same value. */
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        /* RTLD_NEXT searches the objects loaded after this library, so this library's own
           definition is skipped. */
        fn = dlsym(RTLD_NEXT, name);
        if (fn == NULL) {
            /* An optional name that is absent is not cached, so every later call looks it up
               again. */
            if (!required)
                return NULL;
            /* Nothing sensible to call: stop here rather than jump to 0. */
            static const char msg[] = "varda-sim: the C library lacks a function it needs\n";
            (void)!syscall(SYS_write, 2, msg, sizeof msg - 1);
            abort();
        }
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

/* REAL(name): the next definition of `name`; REAL_OPT: or NULL. */
#define SLOT(name) real_slot_##name
/* The pointer is cast to the type of this file's own declaration of the name, so every call is
   checked against that prototype. */
#define REAL(name) ((__typeof__(&name))resolve(&SLOT(name), #name, 1))
#define REAL_OPT(name) ((__typeof__(&name))resolve(&SLOT(name), #name, 0))
/* Every name used with REAL or REAL_OPT must be listed here; otherwise its slot is undeclared and
   the file does not compile. */
#define SLOTS(X)                                                                       \
    X(open) X(open64) X(openat) X(openat64) X(__open_2) X(__open64_2) X(__openat_2)    \
    X(__openat64_2) X(fopen) X(fopen64) X(fdopen) X(close) X(closefrom) X(close_range) \
    X(read) X(write) X(pread) X(pread64) X(pwrite) X(pwrite64) X(__read_chk)           \
    X(__pread_chk) X(__pread64_chk) X(lseek) X(lseek64) X(ioctl) X(mmap) X(mmap64)     \
    X(dup) X(dup2) X(dup3) X(fcntl) X(fcntl64) X(stat) X(stat64) X(lstat) X(lstat64)   \
    X(fstat) X(fstat64) X(fstatat) X(fstatat64) X(statx) X(__xstat) X(__xstat64)       \
    X(__lxstat) X(__lxstat64) X(__fxstat) X(__fxstat64) X(__fxstatat) X(__fxstatat64)  \
    X(realpath) X(__realpath_chk) X(poll) X(ppoll) X(opendir)
#define DECLARE_SLOT(name) static void *SLOT(name);
SLOTS(DECLARE_SLOT)

/* For the board's own file work: never served, never recursing. */
int vsim_real_open(const char *path, int flags, mode_t mode)
{
    /* open64, so the board's own files open with large-file support even though this file is built
       without _FILE_OFFSET_BITS. */
    return REAL(open64)(path, flags, mode);
}
int vsim_real_close(int fd) { return REAL(close)(fd); }
ssize_t vsim_real_write(int fd, const void *buf, size_t len) { return REAL(write)(fd, buf, len); }
int64_t vsim_real_lseek(int fd, int64_t off, int whence)
{
    /* The 64-bit call keeps positions past 2 GiB on 32-bit ABIs, where the plain lseek would
       overflow. */
    return REAL(lseek64)(fd, (off64_t)off, whence);
}
ssize_t vsim_real_pread(int fd, void *buf, size_t len, int64_t off)
{
    return REAL(pread64)(fd, buf, len, (off64_t)off);
}
ssize_t vsim_real_pwrite(int fd, const void *buf, size_t len, int64_t off)
{
    return REAL(pwrite64)(fd, buf, len, (off64_t)off);
}
void *vsim_real_mmap(void *addr, size_t len, int prot, int flags, int fd, int64_t off)
{
    return REAL(mmap64)(addr, len, prot, flags, fd, (off64_t)off);
}

/* ---- open ------------------------------------------------------------- */

static int opened(int fd)
{
    /* A number we did not see closed (close_range from a raw syscall, say)
     * must not reach an old model. */
    if (fd >= 0)
        vsim_forget(fd);
    /* Any descriptor the C library returns comes through here, after its number has been dropped
       from the served table. */
    return fd;
}

/* The variadic mode is read only when open requires one: O_CREAT, or all bits of O_TMPFILE, which
   include O_DIRECTORY's. Without either, no third argument is there to read. */
#define MODE_ARG(flags, last, mode)                                       \
    mode_t mode = 0;                                                      \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) { \
        va_list ap;                                                       \
        va_start(ap, last);                                               \
        mode = va_arg(ap, mode_t);                                        \
        va_end(ap);                                                       \
    }

/* vsim_any_nodes is tested first, so a board without nodes skips path resolution. vsim_open
   returns 0 for a path that is not served. It returns 1 when it handled the call, leaving either
   the new descriptor or -1 with errno set. */
#define SERVE_OPEN(dirfd, path, flags)                                  \
    do {                                                                \
        int fd_;                                                        \
        if (vsim_any_nodes() && vsim_open(dirfd, path, flags, &fd_))    \
            return fd_;                                                 \
    } while (0)

int open(const char *path, int flags, ...)
{
    MODE_ARG(flags, flags, mode);
    SERVE_OPEN(AT_FDCWD, path, flags);
    /* The mode is passed even when it is 0; the C library ignores it without O_CREAT. */
    return opened(REAL(open)(path, flags, mode));
}

int open64(const char *path, int flags, ...)
{
    MODE_ARG(flags, flags, mode);
    SERVE_OPEN(AT_FDCWD, path, flags);
    return opened(REAL(open64)(path, flags, mode));
}

int openat(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags, flags, mode);
    SERVE_OPEN(dirfd, path, flags);
    return opened(REAL(openat)(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags, flags, mode);
    SERVE_OPEN(dirfd, path, flags);
    return opened(REAL(openat64)(dirfd, path, flags, mode));
}

/* The fortified entry points take no mode, so none is passed on. */
int __open_2(const char *path, int flags)
{
    SERVE_OPEN(AT_FDCWD, path, flags);
    return opened(REAL(__open_2)(path, flags));
}

int __open64_2(const char *path, int flags)
{
    SERVE_OPEN(AT_FDCWD, path, flags);
    return opened(REAL(__open64_2)(path, flags));
}

int __openat_2(int dirfd, const char *path, int flags)
{
    SERVE_OPEN(dirfd, path, flags);
    return opened(REAL(__openat_2)(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    SERVE_OPEN(dirfd, path, flags);
    return opened(REAL(__openat64_2)(dirfd, path, flags));
}

/* ---- read, write, seek ------------------------------------------------- */

static ssize_t do_read(int fd, void *buf, size_t len)
{
    ssize_t r;
    /* Passing offset 0 with positional 0 makes vsim_read use the kernel's current position of the
       placeholder descriptor. If vsim_read returns 0, the descriptor is not in the table after
       all, and the real read runs. */
    if (vsim_fd_served(fd) && vsim_read(fd, buf, len, 0, 0, &r))
        return r;
    return REAL(read)(fd, buf, len);
}

static ssize_t do_write(int fd, const void *buf, size_t len)
{
    ssize_t r;
    if (vsim_fd_served(fd) && vsim_write(fd, buf, len, 0, 0, &r))
        return r;
    return REAL(write)(fd, buf, len);
}

static int64_t do_lseek(int fd, int64_t off, int whence, int *served)
{
    /* served says whether the board handled the seek; r is meaningful only then. */
    int64_t r = -1;
    *served = vsim_fd_served(fd) && vsim_lseek(fd, off, whence, &r);
    return r;
}

static int do_close(int fd)
{
    /* The entry is dropped before the real close. In the other order, another thread could get the
       same number from open in between and lose its new entry. */
    vsim_forget(fd);
    return REAL(close)(fd);
}

ssize_t read(int fd, void *buf, size_t len) { return do_read(fd, buf, len); }
ssize_t write(int fd, const void *buf, size_t len) { return do_write(fd, buf, len); }

/* pread and pwrite: the plain and the 64 names differ only in the type of
 * the offset. */
#define PREAD(name, off_type)                                              \
    ssize_t name(int fd, void *buf, size_t len, off_type off)              \
    {                                                                      \
        ssize_t r;                                                         \
        if (vsim_fd_served(fd) && vsim_read(fd, buf, len, off, 1, &r))     \
            return r;                                                      \
        return REAL(name)(fd, buf, len, off);                              \
    }
#define PWRITE(name, off_type)                                             \
    ssize_t name(int fd, const void *buf, size_t len, off_type off)        \
    {                                                                      \
        ssize_t r;                                                         \
        if (vsim_fd_served(fd) && vsim_write(fd, buf, len, off, 1, &r))    \
            return r;                                                      \
        return REAL(name)(fd, buf, len, off);                              \
    }
/* The plain and 64 names expand from one body with their own offset type; the offset is passed to
   the board as positional. */
PREAD(pread, off_t)
PREAD(pread64, off64_t)
PWRITE(pwrite, off_t)
PWRITE(pwrite64, off64_t)

ssize_t __read_chk(int fd, void *buf, size_t len, size_t buflen)
{
    ssize_t r;
    /* The board serves the read only when len fits buflen. Otherwise the real __read_chk runs, so
       its overflow report still happens. */
    if (len <= buflen && vsim_fd_served(fd) && vsim_read(fd, buf, len, 0, 0, &r))
        return r;
    return REAL(__read_chk)(fd, buf, len, buflen);  /* also the overflow report */
}

#define PREAD_CHK(name, off_type)                                              \
    ssize_t name(int fd, void *buf, size_t len, off_type off, size_t buflen)   \
    {                                                                          \
        ssize_t r;                                                             \
        if (len <= buflen && vsim_fd_served(fd) &&                             \
            vsim_read(fd, buf, len, off, 1, &r))                               \
            return r;                                                          \
        return REAL(name)(fd, buf, len, off, buflen);                          \
    }
PREAD_CHK(__pread_chk, off_t)
PREAD_CHK(__pread64_chk, off64_t)

off_t lseek(int fd, off_t off, int whence)
{
    int served;
    int64_t r = do_lseek(fd, off, whence, &served);
    if (!served)
        return REAL(lseek)(fd, off, whence);
    /* The board's 64-bit position may not fit a 32-bit off_t. Example: a position of 3 GiB gives
       EOVERFLOW. Where off_t is 64 bits the test never fires. */
    if (r != (off_t)r) {
        errno = EOVERFLOW;
        return -1;
    }
    return (off_t)r;
}

off64_t lseek64(int fd, off64_t off, int whence)
{
    int served;
    int64_t r = do_lseek(fd, off, whence, &served);
    return served ? r : REAL(lseek64)(fd, off, whence);
}

/* ---- close and copies ----------------------------------------------------- */

int close(int fd) { return do_close(fd); }

void closefrom(int lowfd)
{
    /* closefrom is optional in the C library. The board's entries from lowfd up are dropped even
       when it is absent; vsim_forget_range stops at VSIM_MAX_FDS, whatever the upper bound. */
    void (*real)(int) = REAL_OPT(closefrom);
    if (lowfd >= 0)
        vsim_forget_range((unsigned)lowfd, ~0U);
    if (real != NULL)
        real(lowfd);
}

int close_range(unsigned first, unsigned last, int flags)
{
    /* Without a C library close_range the call reports ENOSYS and changes nothing, not even the
       board's table. */
    int (*real)(unsigned, unsigned, int) = REAL_OPT(close_range);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    /* With CLOSE_RANGE_CLOEXEC the descriptors stay open, so their entries are kept. A range with
       first above last is left for the kernel to reject. */
    if (first <= last && (flags & (int)CLOSE_RANGE_CLOEXEC) == 0)
        vsim_forget_range(first, last);
    return real(first, last, flags);
}

int dup(int fd)
{
    /* The link is made after the real dup, once the new number is known. vsim_link returns at once
       when neither number is served. */
    int r = REAL(dup)(fd);
    if (r >= 0)
        vsim_link(fd, r);
    return r;
}

int dup2(int oldfd, int newfd)
{
    int r = REAL(dup2)(oldfd, newfd);
    /* dup2 onto itself changes nothing in the kernel, so the table is left as it is. Duplicating
       an unserved descriptor onto a served number drops that number's entry. */
    if (r >= 0 && oldfd != newfd)
        vsim_link(oldfd, newfd);
    return r;
}

int dup3(int oldfd, int newfd, int flags)
{
    int r = REAL(dup3)(oldfd, newfd, flags);
    /* dup3 with equal numbers fails, so a success always names two different descriptors. */
    if (r >= 0)
        vsim_link(oldfd, newfd);
    return r;
}

static int do_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg)
{
    int r;
    switch (cmd) {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
        /* The new number shares the open, so it shares the model and the recorded flags, as the
           kernel's copy shares the file description. */
        r = real(fd, cmd, arg);
        if (r >= 0)
            vsim_link(fd, r);
        return r;
    case F_GETFL:
        /* The placeholder is open read-write; report the caller's mode. */
        r = real(fd, cmd);
        if (r >= 0 && vsim_fd_served(fd))
            vsim_getfl(fd, &r);
        return r;
    case F_SETFL:
        /* The kernel sees the change too. The board's record is updated only when the kernel
           accepted it, taking the int back out of the pointer-sized argument. */
        r = real(fd, cmd, arg);
        if (r == 0 && vsim_fd_served(fd))
            vsim_setfl(fd, (int)(intptr_t)arg);
        return r;
    default:
        return real(fd, cmd, arg);
    }
}

/* The third argument is an int or a pointer, by command; like libc, take it
 * as a pointer, which carries either on the ABIs we build for. */
#define FCNTL(name)                                   \
    int name(int fd, int cmd, ...)                    \
    {                                                 \
        va_list ap;                                   \
        va_start(ap, cmd);                            \
        void *arg = va_arg(ap, void *);               \
        va_end(ap);                                   \
        return do_fcntl(REAL(name), fd, cmd, arg);    \
    }
FCNTL(fcntl)
FCNTL(fcntl64)

/* ---- ioctl, mmap ----------------------------------------------------------- */

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    /* As with fcntl, the optional third argument is read as a pointer, which also carries an int. */
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int r;
    if (vsim_fd_served(fd) && vsim_ioctl(fd, request, arg, &r))
        return r;
    /* When the board has network interfaces, a request on any other descriptor is offered to them
       before the C library. */
    if (vsim_any_netifs() && vsim_netif_ioctl(fd, request, arg, &r))
        return r;
    return REAL(ioctl)(fd, request, arg);
}

/* An anonymous mapping has no file behind it, so its descriptor is never looked up. */
#define MMAP(name, off_type)                                                         \
    void *name(void *addr, size_t len, int prot, int flags, int fd, off_type off)    \
    {                                                                                \
        void *p;                                                                     \
        if ((flags & MAP_ANONYMOUS) == 0 && vsim_fd_served(fd) &&                    \
            vsim_mmap(addr, len, prot, flags, fd, off, &p))                          \
            return p;                                                                \
        return REAL(name)(addr, len, prot, flags, fd, off);                          \
    }
MMAP(mmap, off_t)
MMAP(mmap64, off64_t)

/* ---- poll ------------------------------------------------------------------ */

/* A set with served descriptors: one served descriptor alone waits in its
 * model; a mixed set is looked at in rounds of 1 ms.  The signal mask of
 * ppoll is not applied to served waits. */
static int served_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    /* any_served has already found that this single entry is served, so the model waits for the
       whole timeout itself. The result is 0 or 1, as poll counts ready entries. */
    if (nfds == 1) {
        short rev = 0;
        if (vsim_poll(fds[0].fd, fds[0].events, timeout_ms, &rev) < 0)
            return -1;
        fds[0].revents = rev;
        return rev != 0;
    }
    /* waited counts the 1 ms sleeps, so a timeout of 5 allows up to five more rounds, each adding
       its own work. A negative timeout loops until something is ready. */
    for (int waited = 0;; ++waited) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            short rev = 0;
            /* A negative descriptor is skipped with no events, as poll does. */
            if (fds[i].fd < 0) {
                rev = 0;
            } else if (vsim_fd_served(fds[i].fd)) {
                if (vsim_poll(fds[i].fd, fds[i].events, 0, &rev) < 0)
                    return -1;
            } else {
                /* A copy is polled, so the real poll writes revents into the copy and the caller's
                   entry is set in one place. */
                struct pollfd one = fds[i];
                if (REAL(poll)(&one, 1, 0) < 0)
                    return -1;
                rev = one.revents;
            }
            fds[i].revents = rev;
            ready += rev != 0;
        }
        /* The round ends when something is ready, when the call only checks (timeout 0), or when
           the timeout has elapsed. Otherwise it sleeps 1 ms through a poll with no descriptors. */
        if (ready != 0 || timeout_ms == 0 || (timeout_ms > 0 && waited >= timeout_ms))
            return ready;
        (void)REAL(poll)(NULL, 0, 1);
    }
}

static int any_served(const struct pollfd *fds, nfds_t nfds)
{
    /* Without nodes, or with no array, the call goes straight to the C library. */
    if (!vsim_any_nodes() || fds == NULL)
        return 0;
    for (nfds_t i = 0; i < nfds; ++i)
        if (vsim_fd_served(fds[i].fd))
            return 1;
    return 0;
}

/* The C library declares the descriptor array write-only, but poll reads
 * its descriptors and events. */
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    if (any_served(fds, nfds))
        return served_poll(fds, nfds, timeout);
    return REAL(poll)(fds, nfds, timeout);
}

int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    (void)fdslen;
    /* The fortified form goes through this file's poll so that sets with served descriptors still
       reach the board. */
    return poll(fds, nfds, timeout);
}

int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *ss)
{
    if (any_served(fds, nfds)) {
        int ms = -1;
        if (timeout != NULL) {
            /* Nanoseconds round up, so a short wait does not become a bare check: 2 s plus 500000
               ns gives 2001 ms. Anything past INT_MAX is cut to INT_MAX. */
            const long long total = (long long)timeout->tv_sec * 1000 + (timeout->tv_nsec + 999999) / 1000000;
            ms = total > INT_MAX ? INT_MAX : (int)total;
        }
        return served_poll(fds, nfds, ms);
    }
    return REAL(ppoll)(fds, nfds, timeout, ss);
}
#pragma GCC diagnostic pop

int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *ss,
                size_t fdslen)
{
    (void)fdslen;
    return ppoll(fds, nfds, timeout, ss);
}

/* ---- stdio ----------------------------------------------------------------- */

static ssize_t cookie_read(void *cookie, char *buf, size_t len)
{
    /* The cookie is the descriptor number, stored in the pointer itself. */
    return do_read((int)(intptr_t)cookie, buf, len);
}

static ssize_t cookie_write(void *cookie, const char *buf, size_t len)
{
    ssize_t r = do_write((int)(intptr_t)cookie, buf, len);
    /* errno from the failed write is left in place for the caller of the stdio function. */
    return r < 0 ? 0 : r;  /* stdio takes 0 as the error */
}

static int cookie_seek(void *cookie, off64_t *pos, int whence)
{
    int served;
    /* A descriptor no longer served gets EBADF. On success, stdio takes the new position from
       *pos. */
    int64_t r = do_lseek((int)(intptr_t)cookie, *pos, whence, &served);
    if (!served) {
        errno = EBADF;
        return -1;
    }
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

static int cookie_close(void *cookie)
{
    /* fopencookie's close hook must return 0 or EOF. */
    return do_close((int)(intptr_t)cookie) == 0 ? 0 : EOF;
}

static FILE *served_stream(int fd, const char *mode)
{
    static const cookie_io_functions_t io = {
        .read = cookie_read, .write = cookie_write, .seek = cookie_seek, .close = cookie_close,
    };
    /* The stream owns the descriptor: fclose reaches cookie_close, which closes it and drops its
       entry. */
    return fopencookie((void *)(intptr_t)fd, mode, io);
}

static int fopen_flags(const char *mode)
{
    /* The first mode character sets the access mode and open flags. Later characters up to a comma
       modify them, and others such as 'b' are ignored. Example: "r+e" gives O_RDWR|O_CLOEXEC, and
       "wx" gives O_CREAT|O_EXCL, which vsim_open turns into EEXIST. */
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    /* An unknown first character makes fopen fail with EINVAL. */
    default: return -1;
    }
    for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*m == 'e')
            flags |= O_CLOEXEC;
        else if (*m == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

/* 1 when `path` is served: *stream is the stream or NULL with errno. */
static int served_fopen(const char *path, const char *mode, FILE **stream)
{
    /* A path that names no node returns 0 and leaves *stream untouched, so the real fopen runs. */
    if (!vsim_any_nodes() || !vsim_path_node(AT_FDCWD, path, NULL, 0, NULL))
        return 0;
    *stream = NULL;
    int flags = fopen_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return 1;
    }
    int fd;
    /* The node was there a moment ago; if it is gone now, the real fopen handles the path. */
    if (!vsim_open(AT_FDCWD, path, flags, &fd))
        return 0;  /* removed meanwhile */
    /* vsim_open has already set errno for a refused open. */
    if (fd < 0)
        return 1;
    *stream = served_stream(fd, mode);
    if (*stream == NULL) {
        /* errno is saved across do_close, so the caller sees why the stream could not be made. */
        int err = errno;
        do_close(fd);
        errno = err;
    }
    return 1;
}

FILE *fopen(const char *path, const char *mode)
{
    FILE *f;
    if (served_fopen(path, mode, &f))
        return f;
    return REAL(fopen)(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    FILE *f;
    if (served_fopen(path, mode, &f))
        return f;
    return REAL(fopen64)(path, mode);
}

FILE *fdopen(int fd, const char *mode)
{
    /* libc's own stream would read the empty placeholder behind our back. */
    if (vsim_fd_served(fd))
        return served_stream(fd, mode);
    return REAL(fdopen)(fd, mode);
}

/* ---- stat ------------------------------------------------------------------ */

/* A served node looks like a character device; the rest (inode, times,
 * owner) is the placeholder's. */
#define PATCH_STAT(st, rdev)                                     \
    do {                                                         \
        (st)->st_mode = ((st)->st_mode & 07777) | S_IFCHR;       \
        (st)->st_rdev = (rdev);                                  \
        (st)->st_size = 0;                                       \
        (st)->st_blocks = 0;                                     \
    } while (0)

/* A path's node and its device number, looked up only when the board has nodes. */
static int path_rdev(int dirfd, const char *path, uint64_t *rdev)
{
    return vsim_any_nodes() && vsim_path_node(dirfd, path, NULL, 0, rdev);
}

static int fd_rdev(int fd, uint64_t *rdev)
{
    return vsim_fd_served(fd) && vsim_fd_rdev(fd, rdev);
}

/* fstatat and friends: an empty path with AT_EMPTY_PATH means dirfd itself. */
static int at_rdev(int dirfd, const char *path, int flags, uint64_t *rdev)
{
    /* An empty path with AT_EMPTY_PATH means dirfd itself, so its served entry decides the answer. */
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0')
        return fd_rdev(dirfd, rdev);
    return path_rdev(dirfd, path, rdev);
}

/* The file to stat for `path`: a served node's placeholder (under /proc it
 * is not at the node's own path), else the path itself.  *served tells. */
static const char *stat_target(int dirfd, const char *path, int flags, char *buf, size_t cap,
                               uint64_t *rdev, int *served)
{
    *served = 0;
    /* A NULL path is passed unchanged for the real call to report. AT_EMPTY_PATH with an empty
       path stats dirfd itself, which is served when its descriptor is. */
    if (path == NULL || ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0')) {
        *served = path != NULL && fd_rdev(dirfd, rdev);
        return path;
    }
    /* The placeholder's path is written into the caller's buffer, which must outlive the real stat
       call. Each wrapper therefore keeps buf as its own local. */
    if (vsim_any_nodes() && vsim_path_stand_in(dirfd, path, buf, cap, rdev)) {
        *served = 1;
        return buf;
    }
    return path;
}

/* lstat also goes to the placeholder. The result is patched only when the real call succeeded on a
   served target. */
#define PATH_STAT(name, st_type)                                  \
    int name(const char *path, st_type *st)                       \
    {                                                             \
        uint64_t rdev;                                            \
        int served;                                               \
        char buf[PATH_MAX];                                       \
        const char *target =                                      \
            stat_target(AT_FDCWD, path, 0, buf, sizeof buf, &rdev, &served); \
        int r = REAL(name)(target, st);                           \
        if (r == 0 && served)                                     \
            PATCH_STAT(st, rdev);                                 \
        return r;                                                 \
    }
/* The descriptor already refers to the placeholder, so only the patch is needed. */
#define FD_STAT(name, st_type)                                    \
    int name(int fd, st_type *st)                                 \
    {                                                             \
        uint64_t rdev;                                            \
        int r = REAL(name)(fd, st);                               \
        if (r == 0 && fd_rdev(fd, &rdev))                         \
            PATCH_STAT(st, rdev);                                 \
        return r;                                                 \
    }
/* dirfd and flags are passed unchanged with the resolved target. */
#define AT_STAT(name, st_type)                                        \
    int name(int dirfd, const char *path, st_type *st, int flags)     \
    {                                                                 \
        uint64_t rdev;                                                \
        int served;                                                   \
        char buf[PATH_MAX];                                           \
        const char *target =                                          \
            stat_target(dirfd, path, flags, buf, sizeof buf, &rdev, &served); \
        int r = REAL(name)(dirfd, target, st, flags);                 \
        if (r == 0 && served)                                         \
            PATCH_STAT(st, rdev);                                     \
        return r;                                                     \
    }
PATH_STAT(stat, struct stat)
PATH_STAT(stat64, struct stat64)
PATH_STAT(lstat, struct stat)
PATH_STAT(lstat64, struct stat64)
FD_STAT(fstat, struct stat)
FD_STAT(fstat64, struct stat64)
AT_STAT(fstatat, struct stat)
AT_STAT(fstatat64, struct stat64)

/* The versioned interface of older programs; absent from newer libcs. */
#define XSTAT_PATH(name, st_type)                                 \
    int name(int ver, const char *path, st_type *st)              \
    {                                                             \
        uint64_t rdev;                                            \
        __typeof__(&name) real = REAL_OPT(name);                  \
        if (real == NULL) {                                       \
            errno = ENOSYS;                                       \
            return -1;                                            \
        }                                                         \
        int r = real(ver, path, st);                              \
        if (r == 0 && path_rdev(AT_FDCWD, path, &rdev))           \
            PATCH_STAT(st, rdev);                                 \
        return r;                                                 \
    }
#define XSTAT_FD(name, st_type)                                   \
    int name(int ver, int fd, st_type *st)                        \
    {                                                             \
        uint64_t rdev;                                            \
        __typeof__(&name) real = REAL_OPT(name);                  \
        if (real == NULL) {                                       \
            errno = ENOSYS;                                       \
            return -1;                                            \
        }                                                         \
        int r = real(ver, fd, st);                                \
        if (r == 0 && fd_rdev(fd, &rdev))                         \
            PATCH_STAT(st, rdev);                                 \
        return r;                                                 \
    }
#define XSTAT_AT(name, st_type)                                                 \
    int name(int ver, int dirfd, const char *path, st_type *st, int flags)      \
    {                                                                           \
        uint64_t rdev;                                                          \
        __typeof__(&name) real = REAL_OPT(name);                                \
        if (real == NULL) {                                                     \
            errno = ENOSYS;                                                     \
            return -1;                                                          \
        }                                                                       \
        int r = real(ver, dirfd, path, st, flags);                              \
        if (r == 0 && at_rdev(dirfd, path, flags, &rdev))                       \
            PATCH_STAT(st, rdev);                                               \
        return r;                                                               \
    }
XSTAT_PATH(__xstat, struct stat)
XSTAT_PATH(__xstat64, struct stat64)
XSTAT_PATH(__lxstat, struct stat)
XSTAT_PATH(__lxstat64, struct stat64)
XSTAT_FD(__fxstat, struct stat)
XSTAT_FD(__fxstat64, struct stat64)
XSTAT_AT(__fxstatat, struct stat)
XSTAT_AT(__fxstatat64, struct stat64)

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    /* statx is optional, because older C libraries have no wrapper for it. */
    uint64_t rdev;
    int (*real)(int, const char *, int, unsigned, struct statx *) = REAL_OPT(statx);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    int served;
    char buf[PATH_MAX];
    const char *target = stat_target(dirfd, path, flags, buf, sizeof buf, &rdev, &served);
    int r = real(dirfd, target, flags, mask, stx);
    if (r == 0 && served) {
        /* stx_mode is 16 bits wide. The device number is split into the separate major and minor
           fields statx uses. */
        stx->stx_mode = (uint16_t)((stx->stx_mode & 07777) | S_IFCHR);
        stx->stx_rdev_major = major(rdev);
        stx->stx_rdev_minor = minor(rdev);
        stx->stx_size = 0;
        stx->stx_blocks = 0;
    }
    return r;
}

/* ---- realpath ------------------------------------------------------------ */

/* Served paths are absolute and canonical: the answer is the path itself. */
char *realpath(const char *path, char *resolved)
{
    char canon[PATH_MAX];
    /* The canonical name must fit canon; a longer one is not served here and goes to the real
       realpath. */
    if (vsim_any_nodes() && vsim_path_node(AT_FDCWD, path, canon, sizeof canon, NULL)) {
        /* With no buffer, the answer is a malloc'd copy for the caller to free, as realpath
           promises. */
        if (resolved == NULL)
            return strdup(canon);
        return strcpy(resolved, canon);
    }
    return REAL(realpath)(path, resolved);
}

char *__realpath_chk(const char *path, char *resolved, size_t resolvedlen)
{
    char canon[PATH_MAX];
    /* Only a buffer of at least PATH_MAX is filled here. Any other call goes to the real
       __realpath_chk with its own checks. */
    if (resolvedlen >= PATH_MAX && vsim_any_nodes() &&
        vsim_path_node(AT_FDCWD, path, canon, sizeof canon, NULL)) {
        if (resolved == NULL)
            return strdup(canon);
        return strcpy(resolved, canon);
    }
    return REAL(__realpath_chk)(path, resolved, resolvedlen);
}

/* ---- directories of served nodes under /proc ------------------------------ */

/* Their placeholders stand in the state directory (nothing can be made in
 * /proc), so a /proc directory the kernel lacks is listed from there: the
 * served entries, "." and "..".  readdir and closedir need nothing more. */
DIR *opendir(const char *path)
{
    /* The real directory is tried first. Only a missing one, named under /proc, is looked up among
       the board's placeholders. */
    DIR *dir = REAL(opendir)(path);
    char stand_in[PATH_MAX];
    if (dir == NULL && errno == ENOENT && vsim_any_nodes() &&
        vsim_proc_dir(path, stand_in, sizeof stand_in)) {
        dir = REAL(opendir)(stand_in);
        /* If the placeholder directory is missing too, the caller gets ENOENT for the path it
           asked for. */
        if (dir == NULL)
            errno = ENOENT;
    }
    return dir;
}
