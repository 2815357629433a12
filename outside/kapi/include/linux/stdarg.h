/* Host stand-in for <linux/stdarg.h>. */
#ifndef KAPI_LINUX_STDARG_H
#define KAPI_LINUX_STDARG_H
#include <stdarg.h>
#endif
