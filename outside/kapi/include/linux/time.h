/*
 * Host stand-in for the kernel's wall-clock time: a time the test sets
 * (kapi_wall_set_ns), running on with the virtual clock.
 */
#ifndef KAPI_LINUX_TIME_H
#define KAPI_LINUX_TIME_H

#include <linux/types.h>

/* The kernel's broken-down time: year since 1900, month 0-11. */
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

#ifdef __cplusplus
extern "C" {
#endif
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
void ktime_get_real_ts64(struct timespec64 *ts);
#ifdef __cplusplus
}
#endif

#endif
