/* Between the C entry points (interpose.c) and the board (C++).
 *
 * The entry points are C so that they can be defined with exactly libc's
 * prototypes, both the plain and the 64-bit-offset names, on every ABI.
 * Offsets cross this line as int64_t.  Functions named vsim_<call> return 1
 * when the call was for the board (result in *res, errno set on failure) and
 * 0 when it goes to the operating system. */
#ifndef VARDA_SIM_BRIDGE_H
#define VARDA_SIM_BRIDGE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VSIM_HIDDEN __attribute__((visibility("hidden")))

/* Served descriptors are numbered below this. */
#define VSIM_MAX_FDS 65536

/* Set for every served descriptor: the fast check on every call. */
extern VSIM_HIDDEN unsigned char vsim_served_fds[VSIM_MAX_FDS];
/* Number of served nodes: no path lookup while it is 0. */
extern VSIM_HIDDEN int vsim_node_count;
/* Nonzero while this thread holds a lock of the board: whatever it calls
 * then (a sanitizer's report, say) goes straight to the operating system
 * instead of waiting for that lock. */
extern VSIM_HIDDEN __thread int vsim_busy __attribute__((tls_model("initial-exec")));

static inline int vsim_fd_served(int fd)
{
    return fd >= 0 && fd < VSIM_MAX_FDS &&
           __atomic_load_n(&vsim_served_fds[fd], __ATOMIC_ACQUIRE) != 0 && vsim_busy == 0;
}

static inline int vsim_any_nodes(void)
{
    return __atomic_load_n(&vsim_node_count, __ATOMIC_ACQUIRE) != 0 && vsim_busy == 0;
}

/* Number of board interfaces whose driver requests a model serves. */
extern VSIM_HIDDEN int vsim_netif_count;
static inline int vsim_any_netifs(void)
{
    return __atomic_load_n(&vsim_netif_count, __ATOMIC_ACQUIRE) != 0 && vsim_busy == 0;
}
/* A socket request (private or ethtool) naming one of those interfaces. */
VSIM_HIDDEN int vsim_netif_ioctl(int fd, unsigned long request, void *arg, int *res);

VSIM_HIDDEN int vsim_open(int dirfd, const char *path, int flags, int *res);
/* The descriptor was closed (or is new and refers to no node). */
VSIM_HIDDEN void vsim_forget(int fd);
VSIM_HIDDEN void vsim_forget_range(unsigned first, unsigned last);
/* newfd is now a copy of oldfd (dup, dup2, dup3, F_DUPFD). */
VSIM_HIDDEN void vsim_link(int oldfd, int newfd);
/* positional: pread/pwrite at off; else at the file position. */
VSIM_HIDDEN int vsim_read(int fd, void *buf, size_t len, int64_t off, int positional, ssize_t *res);
VSIM_HIDDEN int vsim_write(int fd, const void *buf, size_t len, int64_t off, int positional,
                           ssize_t *res);
VSIM_HIDDEN int vsim_lseek(int fd, int64_t off, int whence, int64_t *res);
VSIM_HIDDEN int vsim_ioctl(int fd, unsigned long request, void *arg, int *res);
/* 0 with the events that are ready, or -1 with errno. */
VSIM_HIDDEN int vsim_poll(int fd, short events, int timeout_ms, short *revents);
VSIM_HIDDEN int vsim_mmap(void *addr, size_t len, int prot, int flags, int fd, int64_t off,
                          void **res);
/* F_GETFL: *flags, the placeholder's, get the access mode and status flags
 * of the open; F_SETFL updates them. */
VSIM_HIDDEN int vsim_getfl(int fd, int *flags);
VSIM_HIDDEN void vsim_setfl(int fd, int flags);
/* Is `path` (relative ones against the working directory when dirfd is
 * AT_FDCWD) a served node?  Gives its canonical path (if canon is not null)
 * and device number (if rdev is not null). */
VSIM_HIDDEN int vsim_path_node(int dirfd, const char *path, char *canon, size_t cap,
                               uint64_t *rdev);
VSIM_HIDDEN int vsim_fd_rdev(int fd, uint64_t *rdev);
/* As vsim_path_node, giving the node's placeholder file instead: the file
 * that stat describes for it. */
VSIM_HIDDEN int vsim_path_stand_in(int dirfd, const char *path, char *stand_in, size_t cap,
                                   uint64_t *rdev);
/* Is `path` a directory under /proc?  Gives the directory that holds the
 * placeholders of its served entries. */
VSIM_HIDDEN int vsim_proc_dir(const char *path, char *stand_in, size_t cap);

/* The operating system's own functions, for the board's own file work. */
VSIM_HIDDEN int vsim_real_open(const char *path, int flags, mode_t mode);
VSIM_HIDDEN int vsim_real_close(int fd);
VSIM_HIDDEN ssize_t vsim_real_write(int fd, const void *buf, size_t len);
VSIM_HIDDEN int64_t vsim_real_lseek(int fd, int64_t off, int whence);
VSIM_HIDDEN ssize_t vsim_real_pread(int fd, void *buf, size_t len, int64_t off);
VSIM_HIDDEN ssize_t vsim_real_pwrite(int fd, const void *buf, size_t len, int64_t off);
VSIM_HIDDEN void *vsim_real_mmap(void *addr, size_t len, int prot, int flags, int fd,
                                 int64_t off);

/* The board's time (sleep.c): the monotonic clock plus the sleeps that fast
 * sleep skipped. */
uint64_t vsim_now_ns(void);
uint64_t vsim_thread_slept_ns(void);
void vsim_set_fast_sleep(int on);
int vsim_fast_sleep(void);

#ifdef __cplusplus
}
#endif

#endif
