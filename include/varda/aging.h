/* Burn-in (aging): the record areas on flash, the set-up of a run through
 * TLV items, the run across restarts and its results. */
#ifndef VARDA_AGING_H
#define VARDA_AGING_H

#include <varda/errcode.h>
#include <varda/flash_test.h>

#include <stddef.h>
#include <stdint.h>

/* This opens a declaration block that VARDA_END_DECLS closes at the end, so every declaration
   between them shares the same linkage. */
VARDA_BEGIN_DECLS

#define AGING_SEG_MAGIC       0x3cc3f00fu
#define AGING_SEG_SIZE        0x10000u
#define AGING_SEG_RECORD      64u
#define AGING_SEG_RECORDS     1024u
#define AGING_DETAIL_MAGIC    0x3c3d3e3fu
#define AGING_DETAIL_MAGIC2   0x3f3e3d3cu
#define AGING_DETAIL_SIZE     82836u
#define AGING_PD_RUNNING      0x5a5a5a5au
#define AGING_PD_CLEAR        0xffffffffu
#define AGING_PD_TEST         4096u
#define AGING_PD_LOST         4100u
#define AGING_SRAM_RECORDS    0x800u
#define AGING_SRAM_FLAG       0xFC0u
#define AGING_SRAM_MARKER     0x970u
#define AGING_SRAM_WARM       0x940u
#define AGING_WARM_MAGIC      0x5a5aa5a5u
#define AGING_MARKER_MAGIC    0x11111111u
#define AGING_FREQ_MARKER     0x5bb555bbu
#define AGING_FREQ_MARKER_OLD 0x5aa555aau
#define AGING_TU_RECORD       136u
#define AGING_DDR_SAVE        0xc000u

/* Codes of the framework. */
#define AGING_OK           0
#define AGING_BAD_ARG      1
#define AGING_NOT_FOUND    4
#define AGING_NO_MEM       5
#define AGING_UNCONFIGURED 15
#define AGING_NO_SPACE     16

typedef struct aging_config_info {
    /* The number in each field's trailing comment is its position in the record, 0 to 14. On a
       32-bit target every field, pointers included, takes 4 bytes, so the 15 fields give the 60
       bytes asserted below. */
    uint32_t seg_flash;            /* 0 */
    uint32_t seg_offset;           /* 1 */
    void *sram;                    /* 2: the SRAM page in this process */
    int (*end_callback)(int);      /* 3 */
    void (*led_callback)(int);     /* 4 */
    uint32_t pd_offset;            /* 5: 0 no power-down words */
    uint32_t detail_flash;         /* 6 */
    uint32_t detail_offset;        /* 7 */
    uint32_t detail_size;          /* 8: 0 no detail area */
    uint32_t bak_seg_flash;        /* 9 */
    uint32_t bak_seg_offset;       /* 10: 0 no backup */
    uint32_t check_seg;            /* 11 */
    uint32_t bak_detail_flash;     /* 12 */
    uint32_t bak_detail_offset;    /* 13: 0 no backup */
    uint32_t check_detail;         /* 14 */
} aging_config_info;

/* On a 32-bit target the size is configured (4) plus cfg (60) plus six more 4-byte members (24),
   which makes the 88 bytes asserted below. */
typedef struct aging_state {
    uint32_t configured;
    aging_config_info cfg;
    /* Being volatile, every read and write of this flag word goes to memory as written. A value
       the compiler kept from an earlier access is never reused. */
    volatile uint32_t *sram_flag;
    uint8_t *sram_records;
    uint32_t sram_records_size;
    uint32_t seg_size;
    /* This word is volatile too, so each access to it is performed exactly as written. */
    volatile uint32_t led_running;
    uint32_t reserved;
} aging_state;

#if UINTPTR_MAX == 0xffffffffu
/* These sizes are checked only when pointers are 32 bits wide. With 64-bit pointers both records
   grow, and nothing is asserted. */
static_assert(sizeof(aging_config_info) == 60, "configuration record size");
static_assert(sizeof(aging_state) == 88, "state record size");
#endif

/* One 64-byte record of the seg area; record-specific fields are read at
 * their byte offsets. */
typedef struct aging_seg_record {
    /* The six 16-bit fields take bytes 0 to 11 and data takes the rest, 64 bytes in all. That
       means 1024 records (AGING_SEG_RECORDS) fill the 0x10000-byte AGING_SEG_SIZE exactly, since
       64 × 1024 = 65536. */
    uint16_t id;
    uint16_t status;
    uint16_t times;
    uint16_t success;
    uint16_t failure;
    uint16_t mask;
    /* The data field starts at byte 12 because the six uint16_t fields before it take 12 bytes. */
    uint8_t data[52]; /* bytes 12 to 63 */
} aging_seg_record;

typedef struct aging_tlv_handle {
    uint16_t *list;
    uint32_t total;
} aging_tlv_handle;

/* Each entry is three 32-bit words, 12 bytes in all. It is the element type of the out array of
   aging_ddr_err_get. */
typedef struct aging_ddr_err_entry {
    uint32_t word[3];
} aging_ddr_err_entry;

/* This is a node of a doubly linked list. next and prev chain the nodes, and data points at a
   payload described by tag and size. */
typedef struct aging_result_node {
    struct aging_result_node *next;
    struct aging_result_node *prev;
    void *data;
    uint16_t tag;
    uint32_t size;
} aging_result_node;

typedef void (*aging_result_callback)(uint32_t cls, uint32_t tag, const void *data, uint32_t one);
/* aging_mem_result_handler and aging_l3_result_handler declared below match this type. The record
   is passed as non-const, so a handler may change it. */
typedef int (*aging_seg_handler)(aging_seg_record *rec);

/* Areas. Results: 0, 15 unconfigured, 1 bad argument, or a flash code. */
VARDA_API int aging_seg_area_read(uint32_t offset, void *buf, uint32_t len);
VARDA_API int aging_seg_area_write(uint32_t offset, const void *buf, uint32_t len);
VARDA_API int aging_seg_area_erase(uint32_t offset, uint32_t len);
VARDA_API int aging_seg_write_header(void);
VARDA_API int aging_seg_write(uint32_t index, const void *rec);
VARDA_API int aging_seg_read(uint32_t index, void *rec);
VARDA_API int aging_flash_flag_is_valid(void);
VARDA_API int aging_seg_find(void *rec, uint16_t id, uint32_t *index);
VARDA_API int aging_get_detail_rst(void *buf);
VARDA_API int aging_save_detail_rst(const void *buf);
VARDA_API int aging_erase_detail_rst(void);
VARDA_API int aging_check_detail_rst(void);
VARDA_API int aging_erase_detail_info_area(void);
VARDA_API int aging_init_tu_result_module(uint32_t flash, uint32_t offset, uint32_t size);
VARDA_API int aging_get_tu_result(uint32_t key, void *out);
VARDA_API int aging_erase_tu_result(void);
VARDA_API int aging_is_power_down(void);
VARDA_API int aging_power_down_flag_clear(void);
VARDA_API int aging_get_sram_base(uint32_t *phys);

/* Configuration. */
VARDA_API int aging_config(const aging_config_info *cfg);
VARDA_API void *get_aging_private_data(void *dst);
VARDA_API void set_itf_flash_offset(uint32_t offset);
VARDA_API void aging_config_mem_seg_area_size(uint32_t size);
VARDA_API void aging_reg_seg_handler(uint32_t id, aging_seg_handler handler);
VARDA_API void aging_set_led_blink_time(uint32_t ms);
VARDA_API uint32_t tlv_totol_len_get(uint32_t len);
/* Tags and lengths here are 16-bit, so one value appended this way holds at most 65535 bytes. room
   is passed by address, alongside the write position at. */
VARDA_API uint16_t *tlv_append_v_to_tlv(uint16_t *at, int32_t *room, uint16_t tag, const void *value, uint16_t len);
VARDA_API int tlv_get_v_from_tlv(const uint16_t *list, int32_t len, uint16_t tag, uint16_t **found);
VARDA_API int tlv_get_v_len_from_tlv(const uint16_t *list, int32_t len, uint16_t tag, uint16_t *value_len);
VARDA_API int tlv_put_v_to_tlv(uint16_t *list, int32_t len, uint16_t tag, const void *element);
VARDA_API uint16_t *tlv_get_next_v_from_tlv(uint16_t *at, int32_t *left, uint16_t **cur);
VARDA_API uint16_t *tlv_get_netx_tlv(uint16_t *at, int32_t *left);
VARDA_API aging_tlv_handle *aging_tlv_handle_new(void);
VARDA_API int aging_tlv_handle_delete(aging_tlv_handle **h);
/* The value length is a uint16_t here as well, so one appended item is limited to 65535 bytes. */
VARDA_API int aging_tlv_append(aging_tlv_handle *h, uint16_t tag, const void *value, uint16_t len);
VARDA_API int aging_seg_config(const aging_tlv_handle *items);
VARDA_API int aging_set_mem_flag(void);
VARDA_API int aging_clear_mem_flag(void);
VARDA_API void aging_set_mem_frequency(const aging_seg_record *rec, uint32_t enable);
VARDA_API int aging_test_is_finished(void);
VARDA_API int aging_item_is_finished(uint32_t id);

/* Results. */
VARDA_API int aging_result_init(void);
VARDA_API int aging_result_add(uint16_t tag, uint32_t size, const void *data);
VARDA_API int aging_result_delete(aging_result_node *node);
/* aging_result_add takes a 32-bit size, but the length here is a uint16_t. One record written to
   flash therefore carries at most 65535 bytes. */
VARDA_API int aging_result_add_to_flash(uint16_t tag, uint16_t len, const void *data);
VARDA_API int aging_seg_test_result_get(uint32_t *pass, uint32_t id, aging_result_callback cb);
VARDA_API int aging_seg_child_test_result_get(uint32_t *pass, uint32_t child, aging_result_callback cb);

/* Run. */
VARDA_API int aging_process_entry(int arg);
VARDA_API int aging_mem_result_handler(aging_seg_record *rec);
VARDA_API int aging_l3_result_handler(aging_seg_record *rec);
/* prepare receives a dc_flash_test_handle, the only type this header uses from varda/flash_test.h. */
VARDA_API int aging_flash_handler(uint32_t flash, aging_seg_record *rec, void (*prepare)(dc_flash_test_handle *));
VARDA_API int aging_nand_handler(uint32_t count, const char **mtd, aging_seg_record *rec);
/* The ddr error entries are written to out; max is a 32-bit count and mask is returned through its
   pointer. */
VARDA_API int aging_ddr_err_get(uint32_t *mask, uint32_t max, aging_ddr_err_entry *out);

/* This closes the declaration block opened by VARDA_BEGIN_DECLS. */
VARDA_END_DECLS

#endif
