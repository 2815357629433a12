/* UIO devices, their maps and small address windows. */
#ifndef VARDA_UIO_H
#define VARDA_UIO_H

#include <pthread.h>
#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define UIO_MAX_DEVICES 512
#define UIO_MAX_MAPS    512

typedef struct uio_dev_info {
    int32_t index;
    char *name_path;
    char *name;
    char *version;
} uio_dev_info;

typedef struct uio_map_info {
    int32_t dev_index;
    int32_t map_index;
    char *map_name;
    uint64_t addr;
    uint32_t offset;
    uint32_t size;
    char *dev_name;
} uio_map_info;

/* Devices found by their class-entry name rather than by number; an entry's
 * position is the device index that uio_find_dev returns for it. */
typedef struct uio_match_list {
    char *names[UIO_MAX_DEVICES];
    uint32_t count;
    pthread_mutex_t lock;
    int32_t lock_ready;
} uio_match_list;

VARDA_API extern uio_match_list g_uio_match_list;

VARDA_API void init_uio_dev_info(uio_dev_info *info);
VARDA_API void destroy_uio_dev_info(uio_dev_info *info);
VARDA_API void init_uio_map_info(uio_map_info *info);
VARDA_API void destroy_uio_map_info(uio_map_info *info);

VARDA_API int uio_find_dev(int start, const char *name, uio_dev_info *info);
VARDA_API int uio_find_dev_map(uint32_t dev_index, int start, const char *map_name, uio_map_info *info);
VARDA_API int uio_get_index(const char *dev_name, const char *map_name, int *dev_index, int *map_index);
VARDA_API int uio_get_map_vaddr(const char *dev_name, const char *map_name, uint32_t length,
                                uint32_t flags, void **out);
VARDA_API int uio_get_vaddr_with_phy_addr(uint64_t phys, uint32_t length, uint32_t flags,
                                          void **base, uint64_t *offset);
VARDA_API char *get_real_path(const char *path, uint32_t limit);

/* Maps size + offset bytes of the map; *out is where its memory starts. */
VARDA_API int uio_mmap(uio_map_info *info, void **out);
VARDA_API void *uio_mmap_by_devname(const char *dev_name, const char *map_name, uint32_t *size);
VARDA_API int uio_open_dev(int n);
VARDA_API int uio_open_dev_with_name(const char *name, int n);
VARDA_API int is_uio_support(void);
VARDA_API int uio_unregister_dev(const char *uio_name, const char *map_name);

/* A register window of at most 64 KiB: map 0 of the first UIO device whose
 * name starts with `name`.  Returns the mapping, or (void *)-1. */
VARDA_API void *dc_map_addrwin(const char *name, int prot, int flags, uint64_t *addr, uint32_t *size);
VARDA_API int dc_unmap_addrwin(void *addr, uint32_t len);

VARDA_END_DECLS

#endif
