/* Secure boot: the jump header in front of a boot image and the efuse key
 * area (provisioning: varda/sbprov.h). */
#ifndef VARDA_SECBOOT_H
#define VARDA_SECBOOT_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

/* ---- Jump header ----
 * Results: 0; 1 bad arguments or header; 4 no header; 5 no memory; 0x5D a
 * bind table or bind head outside the image. */
#define DC_SBJH_MIN_LEN 208u       /* a header must hold every field it carries */
#define DC_SBJH_MIN_IMAGE 0x74u    /* an image must hold its words at 0x44 and 0x70 */
#define DC_SBJH_MIN_FILE 0x84u     /* a file must hold the stored header length */

VARDA_API int dc_add_hdr_head(const void *image, uint32_t image_len, void *out, uint32_t out_size,
                              uint32_t hdr_len);
/* out must hold file_len - hdr_len bytes. */
VARDA_API int dc_del_hdr_head(const void *file, uint32_t file_len, void *out, uint32_t *out_len);
VARDA_API int dc_get_hdr_head_len(const void *file, uint32_t len, uint32_t *hdr_len);
/* 1 when the image carries the L0 marker; 0 otherwise (also for a buffer
 * under 1264 bytes). */
VARDA_API int dc_is_uefi_with_l0(const void *image, uint32_t len);

/* ---- Efuse key area ---- */
#define DC_EFUSE_AREA_LEN 300u
#define DC_EFUSE_READ_LEN 304u

VARDA_API extern const uint8_t g_ca_hash[32];
VARDA_API extern const uint8_t g_ca_xtn_hash[32];

/* ioctl result; -1 null data; -2 offset not a multiple of 4; -3 beyond the
 * area; -4 copy failed; 7 node not opened. */
VARDA_API int dc_write_private_key_to_efuse(uint32_t offset, const void *data, uint32_t len);
/* len must be DC_EFUSE_READ_LEN. */
VARDA_API int dc_read_private_key_from_efuse(void *buf, uint32_t len);
VARDA_API int dc_show_private_key_form_efuse(void);
VARDA_API int dc_burn_safe_board(void);
VARDA_API int dc_xtn_burn_safe_board(void);
VARDA_API int dc_burn_chip_version(void);
VARDA_API int dc_burn_bt_flag(void);
VARDA_API int dc_acquire_bt_flag(void);

VARDA_END_DECLS

#endif
