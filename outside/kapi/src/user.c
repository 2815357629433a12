/* User copies over plain memory, with one fault region a test can set. */
#include <linux/uaccess.h>

#include <string.h>

#include "kapi_internal.h"

static const void *fault_addr;
static size_t fault_accessible;
static size_t bytes_to;

void kapi_user_fault(const void *addr, size_t accessible)
{
	fault_addr = addr;
	fault_accessible = accessible;
}

size_t kapi_user_bytes_to(void)
{
	return bytes_to;
}

static unsigned long reachable(const void *addr, unsigned long n)
{
	if (!addr)
		return 0;
	if (fault_addr && addr == fault_addr && n > fault_accessible)
		return fault_accessible;
	return n;
}

unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n)
{
	unsigned long ok = reachable(from, n);

	if (ok)
		memcpy(to, from, ok);
	/* as the kernel does: the part not copied reads as zero */
	memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok = reachable(to, n);

	if (ok)
		memcpy(to, from, ok);
	bytes_to += ok;
	return n - ok;
}

void kapi_user_reset(void)
{
	fault_addr = NULL;
	fault_accessible = 0;
	bytes_to = 0;
}
