/*
 * Wall-clock time on the virtual clock, and its broken-down form.  Kept
 * apart from the other sources: the kernel's struct tm is not the C
 * library's, which <pthread.h> brings in.
 */
#include <linux/timekeeping.h>

#include "kapi_test.h"

/* Wall-clock time at the clock reading wall_at (one pair, set together). */
static struct {
	uint64_t ns, at;
} wall;

u64 ktime_get_ns(void)
{
	return kapi_clock_ns();
}

void kapi_wall_set_ns(uint64_t ns)
{
	__atomic_store_n(&wall.ns, ns, __ATOMIC_RELAXED);
	__atomic_store_n(&wall.at, kapi_clock_ns(), __ATOMIC_RELAXED);
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	uint64_t now = __atomic_load_n(&wall.ns, __ATOMIC_RELAXED) +
		       (kapi_clock_ns() -
			__atomic_load_n(&wall.at, __ATOMIC_RELAXED));

	ts->tv_sec = (time64_t)(now / 1000000000u);
	ts->tv_nsec = (long)(now % 1000000000u);
}

/* Days since 1970-01-01 to a civil date (proleptic Gregorian). */
static void civil_from_days(int64_t z, long *year, int *month, int *day)
{
	int64_t era, doe, yoe, doy, mp;

	z += 719468;
	era = (z >= 0 ? z : z - 146096) / 146097;
	doe = z - era * 146097;
	yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	mp = (5 * doy + 2) / 153;
	*day = (int)(doy - (153 * mp + 2) / 5 + 1);
	*month = (int)(mp < 10 ? mp + 3 : mp - 9);
	*year = (long)(yoe + era * 400 + (*month <= 2));
}

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	int64_t secs = totalsecs + offset;
	int64_t days = secs / 86400, rem = secs % 86400;
	long year;
	int month, day;

	if (rem < 0) {
		rem += 86400;
		days--;
	}
	civil_from_days(days, &year, &month, &day);
	result->tm_hour = (int)(rem / 3600);
	result->tm_min = (int)(rem % 3600 / 60);
	result->tm_sec = (int)(rem % 60);
	result->tm_year = year - 1900;
	result->tm_mon = month - 1;
	result->tm_mday = day;
	result->tm_wday = (int)((days % 7 + 11) % 7);	/* 1970-01-01: Thursday */
	result->tm_yday = 0;	/* not used by the modules */
}
