/* Host stand-in for <linux/timekeeping.h>: the virtual clock. */
#ifndef KAPI_LINUX_TIMEKEEPING_H
#define KAPI_LINUX_TIMEKEEPING_H

#include <linux/time.h>

#ifdef __cplusplus
extern "C" {
#endif
u64 ktime_get_ns(void);
#ifdef __cplusplus
}
#endif

#endif
