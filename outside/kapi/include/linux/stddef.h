/* Host stand-in for <linux/stddef.h>: offsetof and NULL. */
#ifndef KAPI_LINUX_STDDEF_H
#define KAPI_LINUX_STDDEF_H
#include_next <linux/stddef.h>
#include <stddef.h>
#endif
