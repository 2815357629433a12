/*
 * Host stand-in for user copies: they return the number of bytes not
 * copied, and fail where a test says (kapi_user_fault).
 */
#ifndef KAPI_LINUX_UACCESS_H
#define KAPI_LINUX_UACCESS_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
#ifdef __cplusplus
}
#endif

#endif
