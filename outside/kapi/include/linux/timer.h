/*
 * Host stand-in for kernel timers: they are armed and deleted as in the
 * kernel, but never fire; jiffies stays where a test puts it.
 */
#ifndef KAPI_LINUX_TIMER_H
#define KAPI_LINUX_TIMER_H

#include <linux/types.h>

struct timer_list {
	unsigned long expires;
	void (*function)(struct timer_list *t);
	u32 flags;
	int pending;
	int running;	/* its callback runs on another CPU (kapi_timer_fired) */
	int initialised;
};

#ifdef __cplusplus
extern "C" {
#endif
extern unsigned long jiffies;

void timer_setup(struct timer_list *t, void (*fn)(struct timer_list *),
		 unsigned int flags);
/* Adding a pending timer is the kernel's BUG: a violation here. */
void add_timer(struct timer_list *t);
int mod_timer(struct timer_list *t, unsigned long expires);
int del_timer(struct timer_list *t);
int del_timer_sync(struct timer_list *t);
int timer_pending(const struct timer_list *t);
#ifdef __cplusplus
}
#endif

#endif
