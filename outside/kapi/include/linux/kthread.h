/*
 * Host stand-in for <linux/kthread.h>: a kernel thread is a real thread.
 * It waits until woken (or stopped) before its function runs; its task is
 * freed when the function returns unless a reference is held
 * (<linux/sched/task.h>).  Stopping, waking or releasing a freed task is
 * recorded as a violation instead of touching freed memory.  Inside such a
 * thread msleep waits until the test moves the virtual clock past the
 * sleep's end (kapi_test.h); a stop request ends the sleep at once.
 */
#ifndef KAPI_LINUX_KTHREAD_H
#define KAPI_LINUX_KTHREAD_H

#include <linux/err.h>
#include <linux/numa.h>
#include <linux/sched.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data),
					   void *data, int node,
					   const char *namefmt, ...)
	__attribute__((format(printf, 4, 5)));
bool kthread_should_stop(void);
int kthread_stop(struct task_struct *k);
#ifdef __cplusplus
}
#endif

#define kthread_create(threadfn, data, namefmt, ...)			\
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt,	\
			       ##__VA_ARGS__)

#define kthread_run(threadfn, data, namefmt, ...)			\
	({								\
		struct task_struct *__k =				\
			kthread_create(threadfn, data, namefmt,		\
				       ##__VA_ARGS__);			\
		if (!IS_ERR(__k))					\
			wake_up_process(__k);				\
		__k;							\
	})

#endif
