/* Library semaphores: counting or recursive, optionally cross-process. */
#ifndef VARDA_SEM_H
#define VARDA_SEM_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_SEM_CROSS_PROCESS 0x1u
#define DC_SEM_RECURSIVE     0x2u

#define DC_SEM_MAGIC         0x53454D30u /* "SEM0" */
#define DC_SEM_MAGIC_DELETED 0x01010101u

/* Directory of the lock files of cross-process semaphores. */
#define DC_SEM_FLOCK_DIR "/tmp/flock"

typedef struct dc_sem_rec dc_sem_rec;
typedef dc_sem_rec *dc_sem_id;

VARDA_API dc_sem_id dc_sem_create(uint32_t flags, uint32_t initial, uint32_t share_id);
VARDA_API dc_errcode dc_sem_delete(dc_sem_id sem);
VARDA_API dc_errcode dc_sem_down(dc_sem_id sem);
VARDA_API dc_errcode dc_sem_try_down(dc_sem_id sem, uint32_t ms);
VARDA_API dc_errcode dc_sem_up(dc_sem_id sem);
VARDA_API dc_errcode dc_sem_show(dc_sem_id sem);

VARDA_END_DECLS

#endif
