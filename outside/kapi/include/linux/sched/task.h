/* Host stand-in for <linux/sched/task.h>: task references. */
#ifndef KAPI_LINUX_SCHED_TASK_H
#define KAPI_LINUX_SCHED_TASK_H

#include <linux/sched.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Each call counts a reference on a task that kthread_create_on_node returned and that has not yet
   been freed. */
struct task_struct *kapi_get_task_struct(struct task_struct *t);
void kapi_put_task_struct(struct task_struct *t);
#ifdef __cplusplus
}
#endif

#define get_task_struct(t)	kapi_get_task_struct(t)
#define put_task_struct(t)	kapi_put_task_struct(t)

#endif
