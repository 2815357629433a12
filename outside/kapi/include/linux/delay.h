/*
 * Host stand-in for <linux/delay.h>: busy waits advance a virtual clock
 * instead of spending time, and so do sleeps, so tests check durations
 * without waiting (kapi_test.h reads and sets the clock).
 */
#ifndef KAPI_LINUX_DELAY_H
#define KAPI_LINUX_DELAY_H

#ifdef __cplusplus
extern "C" {
#endif
void kapi_busy_wait_ns(unsigned long long ns);
void kapi_sleep_ns(unsigned long long ns);
#ifdef __cplusplus
}
#endif

#define ndelay(n)	kapi_busy_wait_ns((unsigned long long)(n))
#define udelay(n)	kapi_busy_wait_ns((unsigned long long)(n) * 1000ULL)
#define mdelay(n)	kapi_busy_wait_ns((unsigned long long)(n) * 1000000ULL)
/* A sleep passes on the same clock but is not a busy wait. */
#define msleep(n)	kapi_sleep_ns((unsigned long long)(n) * 1000000ULL)

#endif
