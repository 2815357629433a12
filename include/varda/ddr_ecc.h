/* DDR ECC: one driver for the whole process, installed by the install
 * function of the SoC, read through the dispatch functions.  Class codes:
 * 0x3A00001 bad argument, 0x3A00002 a driver is installed already,
 * 0x3A00003 operation not provided. */
#ifndef VARDA_DDR_ECC_H
#define VARDA_DDR_ECC_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_DDR_ECC 0x03Au

typedef struct dc_ddr_ecc_ops {
    int (*init)(void); /* mandatory */
    int (*deinit)(void);
    int (*get_merr_count)(uint32_t chip, uint32_t controller, uint32_t *count);
    int (*get_serr_count)(uint32_t chip, uint32_t controller, uint32_t *count);
    int (*get_merr_data)(uint32_t chip, uint32_t controller, void *data);
    int (*get_serr_data)(uint32_t chip, uint32_t controller, void *data);
} dc_ddr_ecc_ops;

/* The error data of the zq5105: ten register values. */
typedef struct dc_ddr_ecc_err_data {
    uint32_t reg[10];
} dc_ddr_ecc_err_data;

/* Trained reference-voltage values, 0 to 63 each. */
typedef struct dc_ddr_verf_value {
    uint32_t first;
    uint32_t second;
} dc_ddr_verf_value;

/* init's result; a failed init leaves the driver installed. */
VARDA_API int dc_new_ddr_ecc(const dc_ddr_ecc_ops *ops);
VARDA_API int dc_delete_ddr_ecc(void);
VARDA_API int dc_ddr_ecc_get_merr_count(uint32_t chip, uint32_t controller, uint32_t *count);
VARDA_API int dc_ddr_ecc_get_serr_count(uint32_t chip, uint32_t controller, uint32_t *count);
VARDA_API int dc_ddr_ecc_get_merr_data(uint32_t chip, uint32_t controller, void *data);
VARDA_API int dc_ddr_ecc_get_serr_data(uint32_t chip, uint32_t controller, void *data);

VARDA_API int dc_ddr_ecc_zq5105_install(void);
VARDA_API int dc_ddr_ecc_tm2395_install(void);
VARDA_API int dc_ddr_ecc_zq5103_install(void);
VARDA_API int dc_ddr_ecc_zq5102_install(void);
VARDA_API int dc_ddr_ecc_tm2381_install(void);
VARDA_API int dc_ddr_ecc_tm2356_install(void);

/* unit 0 to 10 (zq5105). */
VARDA_API int dc_get_ddr_verf_value(uint32_t unit, dc_ddr_verf_value *out);

VARDA_END_DECLS

#endif
