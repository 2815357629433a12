/* Host stand-in for <linux/sched.h>: tasks are opaque (see kthread.h). */
#ifndef KAPI_LINUX_SCHED_H
#define KAPI_LINUX_SCHED_H

struct task_struct;

#ifdef __cplusplus
extern "C" {
#endif
int wake_up_process(struct task_struct *p);
#ifdef __cplusplus
}
#endif

#endif
