/* Host stand-in: the error numbers are the user-space ones. */
#ifndef KAPI_LINUX_ERRNO_H
#define KAPI_LINUX_ERRNO_H
#include_next <linux/errno.h>
#endif
