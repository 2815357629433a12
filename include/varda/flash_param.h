/* Flash parameter area: a program's small persistent settings, up to 64
 * items of fixed size and place, kept in two copies on flash (main and
 * backup), each with a checksum, a write count and a magic word.  While
 * programs run, all processes that open the same area share one image in
 * System V shared memory; item access goes through a cross-process lock.
 *
 * Each copy on flash (little-endian words):
 *   0  checksum: wrapping sum of bytes 16..len-1 as u32 words, a last
 *      group of 1 to 3 bytes zero-extended
 *   4  write count, incremented by every save
 *   8  taken from item 0's default when the defaults are restored
 *   12 magic: equals bytes 12..15 of item 0's default in a valid copy
 *   16 the items
 * Item 0 is the header item: offset 0, at least 16 bytes. */
#ifndef VARDA_FLASH_PARAM_H
#define VARDA_FLASH_PARAM_H

#include <varda/errcode.h>
#include <varda/sem.h>

VARDA_BEGIN_DECLS

#define DC_FLASH_PARA_ITEM_MAX 64u
#define DC_FLASH_PARA_HEAD_LEN 16u
#define DC_FLASH_PARA_SEM_SHARE 0x1E10000u

/* dc_flash_para_erase and dc_flash_para_is_valid: which copy. */
#define DC_FLASH_PARA_MAIN 1u
#define DC_FLASH_PARA_BAK  2u

typedef int (*dc_flash_para_read_fn)(uint32_t index, uint32_t addr, uint32_t len, void *buf);
typedef int (*dc_flash_para_write_fn)(uint32_t index, uint32_t addr, uint32_t len, const void *buf);
typedef int (*dc_flash_para_erase_fn)(uint32_t index, uint32_t addr, uint32_t len);

typedef struct dc_flash_para_info {
    dc_flash_para_read_fn flash_read;
    dc_flash_para_write_fn flash_write; /* the range is erased before */
    dc_flash_para_erase_fn flash_erase;
    uint32_t main_flash_addr;  /* not 0 */
    uint32_t main_flash_index;
    uint32_t bak_flash_addr;   /* not 0 */
    uint32_t bak_flash_index;
    uint32_t len;              /* of each copy, not 0 */
} dc_flash_para_info;

/* One entry of the table given to dc_flash_para_init_item: ids 0 to
 * item_num - 1, each once, every item inside the area. */
typedef struct dc_flash_para_item {
    uint32_t id;
    uint32_t offset;
    uint32_t size;
    const void *default_data; /* size bytes */
} dc_flash_para_item;

typedef struct dc_flash_para_slot {
    void *data;         /* the item's bytes inside main */
    uint32_t size;
    void *default_data; /* a private copy */
} dc_flash_para_slot;

typedef struct dc_flash_para_handle {
    dc_flash_para_info info;
    void *main;          /* the shared image, len bytes */
    int main_shmid;
    void *bak;           /* the backup copy as read at load; null before */
    uint32_t last;       /* highest item id; all ones while there are none */
    dc_sem_id mutex;
    dc_flash_para_slot item[DC_FLASH_PARA_ITEM_MAX];
    /* Which copies on flash hold the newest image (bit 0 main, bit 1
     * backup): a save rewrites the other one first. */
    uint32_t fresh;
} dc_flash_para_handle;

VARDA_API dc_flash_para_handle *dc_new_flash_para(const dc_flash_para_info *info);
VARDA_API void dc_delete_flash_para(dc_flash_para_handle *h);
/* Loads the area and repairs the copy that is missing, damaged or older. */
VARDA_API dc_errcode dc_flash_para_init_item(dc_flash_para_handle *h, const dc_flash_para_item *items,
                                             uint32_t item_num);
/* The item's bytes in the image, with the area locked until
 * dc_flash_para_put_item; null (and nothing locked) for an unknown id. */
VARDA_API void *dc_flash_para_get_item(dc_flash_para_handle *h, uint32_t id);
/* save = 1 saves the area first; unlocks in every case. */
VARDA_API dc_errcode dc_flash_para_put_item(dc_flash_para_handle *h, uint32_t save);
/* *len: the size of buf on entry, the image's length on return. */
VARDA_API dc_errcode dc_flash_para_get_all(dc_flash_para_handle *h, void *buf, uint32_t *len);
VARDA_API dc_errcode dc_flash_para_set_all(dc_flash_para_handle *h, const void *buf);
VARDA_API dc_errcode dc_flash_para_restore_default(dc_flash_para_handle *h);
VARDA_API dc_errcode dc_flash_para_erase(dc_flash_para_handle *h, uint32_t area);
VARDA_API dc_errcode dc_flash_para_self_test(dc_flash_para_handle *h);
VARDA_API dc_errcode dc_flash_para_is_valid(dc_flash_para_handle *h, uint32_t area, uint32_t *valid);
/* hide[id] nonzero (id < hide_len) leaves item id out. */
VARDA_API dc_errcode dc_flash_para_show_ex(dc_flash_para_handle *h, const char *hide, uint32_t hide_len);
VARDA_API dc_errcode dc_flash_para_show(dc_flash_para_handle *h);

VARDA_END_DECLS

#endif
