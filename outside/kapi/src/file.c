/*
 * Kernel file access over the host's system calls.  Tests run in the
 * sandbox, so the board's absolute paths reach its private directories.
 */
#include <linux/err.h>
#include <linux/fs.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kapi_internal.h"

static size_t files_open;
static char read_only_dir[256];

/* A null dir clears the setting, so no path counts as read-only. */
void kapi_fs_read_only(const char *dir)
{
	pthread_mutex_lock(&kapi_mu);
	snprintf(read_only_dir, sizeof(read_only_dir), "%s", dir ? dir : "");
	pthread_mutex_unlock(&kapi_mu);
}

/* Whether path lies under the directory taken for a read-only mount. */
static int on_read_only_mount(const char *path)
{
	size_t n;
	int hit;

	pthread_mutex_lock(&kapi_mu);
	n = strlen(read_only_dir);
	/* The prefix must end at a slash or at the end of the path. Example: with /data set, /data and
	   /data/x match but /database does not. */
	hit = n && strncmp(path, read_only_dir, n) == 0 &&
	      (path[n] == '/' || path[n] == '\0');
	pthread_mutex_unlock(&kapi_mu);
	return hit;
}

struct file *filp_open(const char *path, int flags, umode_t mode)
{
	struct file *f;
	int fd;

	if (kapi_take_failure("filp_open"))
		return ERR_PTR(-EIO);
	/* A write-mode open under the read-only directory fails before the host file is touched;
	   read-only opens go through. */
	if ((flags & O_ACCMODE) != O_RDONLY && on_read_only_mount(path))
		return ERR_PTR(-EROFS);
	fd = open(path, flags | O_CLOEXEC, mode);
	if (fd < 0)
		return ERR_PTR(-errno);
	f = calloc(1, sizeof(*f));
	if (!f) {
		close(fd);
		return ERR_PTR(-ENOMEM);
	}
	f->fd = fd;
	/* Kept because on Linux pwrite ignores its offset when O_APPEND is set, so appending files use
	   write and read back their position. */
	f->append = (flags & O_APPEND) != 0;
	__atomic_add_fetch(&files_open, 1, __ATOMIC_RELAXED);
	return f;
}

int filp_close(struct file *file, fl_owner_t id)
{
	if (!file || IS_ERR(file)) {
		kapi_violation("filp_close of no file");
		return -EINVAL;
	}
	close(file->fd);
	free(file);
	__atomic_sub_fetch(&files_open, 1, __ATOMIC_RELAXED);
	return 0;
}

ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	/* Reads at *pos without using the descriptor's own offset, then advances *pos by the bytes
	   read; at end of file it stays. */
	ssize_t n = pread(file->fd, buf, count, *pos);

	if (n < 0)
		return -errno;
	*pos += n;
	return n;
}

ssize_t kernel_write(struct file *file, const void *buf, size_t count,
		     loff_t *pos)
{
	ssize_t n;

	/* A one-shot failure turns the write into a short one of half the bytes, so count 1 writes
	   nothing. */
	if (kapi_take_failure("kernel_write"))
		count /= 2;
	n = file->append ? write(file->fd, buf, count)
			 : pwrite(file->fd, buf, count, *pos);
	if (n < 0)
		return -errno;
	*pos = file->append ? lseek(file->fd, 0, SEEK_CUR) : *pos + n;
	return n;
}

size_t kapi_files_open(void)
{
	return __atomic_load_n(&files_open, __ATOMIC_RELAXED);
}
