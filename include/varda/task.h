/* Tasks: named real-time threads (SCHED_FIFO) known by a checked handle. */
#ifndef VARDA_TASK_H
#define VARDA_TASK_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_TASK_MAGIC        0x4B534154u /* "TASK" */
#define DC_TASK_NAME_SIZE    32u         /* with the terminator */
#define DC_TASK_PRIORITY_MIN 1u
#define DC_TASK_PRIORITY_MAX 99u

/* Life of a task record. */
#define DC_TASK_STATE_CREATED 0u
#define DC_TASK_STATE_RUNNING 1u
#define DC_TASK_STATE_ENDED   8u /* joinable, waiting to be joined */
#define DC_TASK_STATE_FREE    9u /* released, freed by the background task */

typedef struct dc_task_rec dc_task_rec;
typedef dc_task_rec *dc_task_id;

/* A task's body; its result is ignored. */
typedef void *(*dc_task_entry)(void *arg);

/* Handle of a task in an outside task library; 0 means none. */
typedef uintptr_t dc_task_ext_handle;

/* An outside task library.  When create is set, tasks are created, deleted
 * and joined through it.  create returns 0 on success and stores a nonzero
 * handle; del returns 0 on success; the result of join is ignored. */
typedef struct dc_task_ops {
    int (*create)(dc_task_ext_handle *handle, const char *name, dc_task_entry entry, void *arg,
                  uint32_t priority, uint32_t stack_size, uint32_t joinable);
    int (*del)(dc_task_ext_handle handle);
    int (*join)(dc_task_ext_handle handle);
} dc_task_ops;

VARDA_API dc_errcode dc_task_3rd_lib_register(const dc_task_ops *ops);
VARDA_API dc_errcode dc_task_create(dc_task_id *task, const char *name, dc_task_entry entry,
                                    void *arg, uint32_t priority, uint32_t stack_size,
                                    uint32_t joinable);
VARDA_API dc_errcode dc_task_delete(dc_task_id task);
VARDA_API dc_errcode dc_task_wait(dc_task_id task);
VARDA_API dc_errcode dc_task_set_priority(dc_task_id task, uint32_t priority);
VARDA_API dc_errcode dc_task_get_priority(dc_task_id task, uint32_t *priority);
VARDA_API dc_errcode dc_task_sleep_second(uint32_t s);
VARDA_API dc_errcode dc_task_sleep_milisecond(uint32_t ms);
VARDA_API dc_errcode dc_task_sleep_microsecond(uint32_t us);
VARDA_API dc_errcode dc_task_show(dc_task_id task);

VARDA_END_DECLS

#endif
