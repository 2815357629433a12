/* SoC queries, the CPU resource table, CPU diagnostic reads and the small
 * services of the SoC driver nodes. */
#ifndef VARDA_SOC_H
#define VARDA_SOC_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* One supported SoC model. */
typedef struct cpu_resource_info {
    const char *name;
    uint32_t sram_base; /* physical base of the on-chip SRAM */
    uint32_t addr1;
    uint32_t addr2;
    uint32_t size;
} cpu_resource_info;

#define DC_CPU_RESOURCE_SLOTS 32

/* The selected model: null and 0 until dc_cpu_config selects one. */
VARDA_API extern const cpu_resource_info *g_dc_cpu_resource;
VARDA_API extern uint32_t g_dc_cpu;

/* System-control queries. */
VARDA_API int dc_cpu_is_sec_boot(void);
VARDA_API uint32_t dc_cpu_get_qiv_sram_offset(void);
VARDA_API uint32_t dc_cpu_get_version(void);
VARDA_API int dc_cpu_get_version_ext(uint32_t *first, uint32_t *second);

/* CPU resource table. dc_cpu_config: 0, or 4 when no slot has the key.
 * dc_cpu_reg_resource: 0, 1 for a null record or key 0, 2 when the table
 * is full. */
VARDA_API int dc_cpu_config(uint32_t key);
VARDA_API int dc_cpu_reg_resource(uint32_t key, const cpu_resource_info *record);

/* CPU diagnostic (DFX) and FMEA reads. */
VARDA_API int dc_dfx_cpu_get(uint32_t a, uint32_t b, void *buf, int32_t len);
VARDA_API int dc_dfx_cpu_cmd_get(const void *command, uint32_t b, void *buf, int32_t len);
VARDA_API int dc_dfx_cpu_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2);
VARDA_API int dc_nb_cpu_dfx_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2);
VARDA_API int dc_zq5105_cpu_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2);
VARDA_API int dc_nb_ext_cpu_dfx_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2,
                                     const void *buf, uint32_t len);
VARDA_API int dc_nb_get_cpu_fmea_param(void *record);

/* Network RTC (/dev/net_rtc). */
VARDA_API int dc_net_rtc_init(uint32_t word0, uint32_t word1, uint32_t word2);
VARDA_API int dc_net_rtc_set_clk(uint32_t clock);

/* System-control services. */
#define DC_DIEID_WORDS 32
VARDA_API extern int g_dieid_fd;
VARDA_API extern int g_bt_fd;
VARDA_API int dc_get_cpu_junction_temperature(void *buf);
/* out[0] receives the word count, out[1..] the words. */
VARDA_API int dc_dieid_get_info(uint32_t selector, uint32_t out[DC_DIEID_WORDS + 1]);
VARDA_API int dc_set_zq5102_sds_low_power_mode(uint32_t macro, uint32_t lane, uint32_t enable);
VARDA_API int dc_get_zq5102_sds_low_power_mode(uint32_t macro, uint32_t lane, uint32_t *enable);
VARDA_API int nb_get_cms_root_cert_len(uint32_t *length);
VARDA_API int nb_get_cms_root_cert_info(char *buf, uint32_t len);

/* Link status of the SoC's GE ports (/dev/cpu_misc). */
#define DC_GE_PORT_MAX 20
VARDA_API int dc_get_ge_link_status(uint32_t port, uint32_t *status);

VARDA_END_DECLS

#endif
