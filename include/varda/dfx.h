/* Diagnostic show operations a product registers as management
 * sub-commands: Ethernet driver diagnostics and a raw frame sender, flash,
 * NAND and SATA status, the CPU diagnostic dump, NAND and storage
 * statistics kept in files, and the Ethernet statistics patrol record. */
#ifndef VARDA_DFX_H
#define VARDA_DFX_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

#define DC_ETH_DFX_REQUEST 0x89F6u
#define DC_CPUDFX_REQUEST 0x4FE8u
#define DC_CPUDFX_BUF_SIZE 20480u
#define DC_NAND_DFX_SHOW 0xFF010000u
#define DC_NAND_DFX_CHIP_ID 0xFF010001u
#define DC_NAND_DFX_INFO 0xFF010002u
#define DC_NAND_DFX_PIN_ERR 0xFF010003u
#define DC_NAND_DFX_INFO_SIZE 56u
#define DC_NAND_STAT_BLOCK 1024u
#define DC_STORAGE_STAT_BLOCK 10240u

typedef struct dc_eth_dfx_req {
    /* Lays out to exactly 32 bytes: the 16 name bytes, then the 16-bit code at offset 16 with no
       padding before it, then 14 reserved bytes (16 + 2 + 14). */
    char name[16];
    uint16_t code;
    uint8_t reserved[14];
} dc_eth_dfx_req;

/* Every field has a fixed width, so the struct is 32 bytes (8 + 4 + 5 * 4) on 32-bit and 64-bit
   builds alike; buf is a plain 64-bit integer, not a pointer. */
typedef struct dc_cpudfx_info_req {
    uint64_t buf;
    uint32_t len;
    uint32_t value[5];
} dc_cpudfx_info_req;

/* The two counters sit at offsets 20 and 24, and the whole struct is 56 bytes (20 + 4 + 4 + 28),
   the value of DC_NAND_DFX_INFO_SIZE. */
typedef struct dc_nand_dfx_info {
    uint8_t head[20];
    uint32_t eraseTimes;
    uint32_t eraseErrTimes;
    uint8_t tail[28];
} dc_nand_dfx_info;

/* One ETH_STAT patrol record entry. */
typedef struct dc_eth_stat_entry {
    /* Three 32-bit words, so each entry is 12 bytes with no padding. */
    uint32_t port;
    uint32_t tx_packets;
    uint32_t rx_packets;
} dc_eth_stat_entry;

/* Each Ethernet diagnostic takes a prefix string and a unit number before any arguments of its
   own. */
VARDA_API int dc_dfx_eth_show_config(const char *prefix, uint32_t unit);
VARDA_API int dc_dfx_eth_show_status(const char *prefix, uint32_t unit);
VARDA_API int dc_dfx_eth_show_bd(const char *prefix, uint32_t unit);
VARDA_API int dc_dfx_eth_set_loop(const char *prefix, uint32_t unit, uint32_t a, uint32_t b);
VARDA_API int dc_dfx_serdes0_entry(const char *prefix, uint32_t unit, uint32_t code);
VARDA_API int dc_dfx_eth_send_packet(const char *prefix, uint32_t unit, const void *frame, uint32_t len);

VARDA_API int dc_dfx_flash_show_status(const char *args);
VARDA_API int dc_dfx_norflash_get_chip_id(uint16_t *id);
VARDA_API int dc_sfc_norflash_get_chip_id(void *id);
VARDA_API int dc_dfx_sata_show_status(const char *args);
VARDA_API int dc_dfx_gic_show_status(uint32_t irq);
VARDA_API int dc_mml_cpudfx_get_info(const char *args);

VARDA_API int dc_set_filename(const char *path);
VARDA_API int dc_dfx_nand_show_status(const char *args);
VARDA_API int dc_dfx_nand_get_chip_id(uint32_t chip, void *id);
VARDA_API int dc_dfx_nand_get_info(void *info);
VARDA_API int dc_dfx_nand_get_pin_err_info(void *info);
VARDA_API int dc_set_nand_flash_new_stainfo(void);

VARDA_API int dc_create_storage_file(const char *path);
VARDA_API int dc_get_flash_last_stainfo(const char *key, uint32_t *value);
VARDA_API int dc_set_flash_new_stainfo(const char *key, uint32_t value);

VARDA_API int dc_patrol_record_eth_statistics(uint32_t mask);

VARDA_END_DECLS

#endif
