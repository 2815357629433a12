/* The UIO log: memory log areas that the board's kernel side provides as
 * UIO devices named nb_uiolog_area*, and the read of the secure-boot log. */
#ifndef VARDA_UIO_LOG_H
#define VARDA_UIO_LOG_H

#include <varda/errcode.h>
#include <varda/log.h>

VARDA_BEGIN_DECLS

/* Largest area the UIO log accepts. */
#define DC_UIO_LOG_AREA_MAX 0x80000u
/* Directory of the UIO log's lock files. */
#define DC_UIO_LOG_FLOCK_DIR "/tmp/logflock"

typedef struct dc_uio_log_lock dc_uio_log_lock;

/* One area: map 0 of its device is the memory, map 1's addr the module. */
typedef struct dc_uio_log_module {
    struct dc_uio_log_module *next;
    uint64_t phys_addr;
    uint32_t size;
    uint32_t module;
    dc_log_area *area;
    dc_uio_log_lock *lock;
} dc_uio_log_module;

VARDA_API dc_errcode dc_uio_log_init(void);
VARDA_API int dc_uio_log_msg(dc_log_id id, const char *fmt, ...) VARDA_PRINTF(2, 3);
VARDA_API uint32_t dc_uio_log_set_level(uint32_t level);

/* Reads the secure-boot driver's log (256 bytes) into buf. */
VARDA_API int dc_get_sec_log(char *buf, uint32_t size, uint32_t selector);

VARDA_END_DECLS

#endif
