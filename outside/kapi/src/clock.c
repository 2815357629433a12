/* The virtual clock behind the busy waits and sleeps of <linux/delay.h>. */
#include <linux/delay.h>

#include "kapi_internal.h"

static uint64_t clock_ns;
static uint64_t busy_waits;
static uint64_t sleeps;

/* A busy wait moves the virtual clock at once, so the time it would take is added, and any kernel
   thread sleeping on the clock is woken. */
void kapi_busy_wait_ns(unsigned long long ns)
{
	__atomic_add_fetch(&clock_ns, ns, __ATOMIC_RELAXED);
	__atomic_add_fetch(&busy_waits, 1, __ATOMIC_RELAXED);
	kapi_kthread_clock_moved();
}

/* Inside a kernel thread a sleep waits for the clock to be moved. */
void kapi_sleep_ns(unsigned long long ns)
{
	__atomic_add_fetch(&sleeps, 1, __ATOMIC_RELAXED);
	/* Inside a kernel thread, the wait has already let the clock reach the wake time, so the clock
	   is not moved again. Elsewhere the sleep moves the clock as a busy wait does. */
	if (kapi_kthread_sleep(ns))
		return;
	__atomic_add_fetch(&clock_ns, ns, __ATOMIC_RELAXED);
	kapi_kthread_clock_moved();
}

uint64_t kapi_sleeps(void)
{
	return __atomic_load_n(&sleeps, __ATOMIC_RELAXED);
}

uint64_t kapi_clock_ns(void)
{
	return __atomic_load_n(&clock_ns, __ATOMIC_RELAXED);
}

void kapi_clock_set_ns(uint64_t ns)
{
	__atomic_store_n(&clock_ns, ns, __ATOMIC_RELAXED);
	kapi_kthread_clock_moved();
}

void kapi_clock_advance_ns(uint64_t ns)
{
	__atomic_add_fetch(&clock_ns, ns, __ATOMIC_RELAXED);
	kapi_kthread_clock_moved();
}

uint64_t kapi_busy_waits(void)
{
	return __atomic_load_n(&busy_waits, __ATOMIC_RELAXED);
}

void kapi_clock_reset(void)
{
	__atomic_store_n(&clock_ns, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&busy_waits, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&sleeps, 0, __ATOMIC_RELAXED);
	/* The wall clock starts again from 0, since it runs on with the virtual clock. */
	kapi_wall_set_ns(0);
}
