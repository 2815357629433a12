/* SerDes lanes through the kernel SerDes driver: the parameter calls
 * (dc_serdes_, nodes /dev/serdes_para and /dev/serdes0) and the per-lane
 * calls (nb_serdes_, /dev/serdes0 through a descriptor of their own).
 * A lane is named by its macro (SerDes block) and lane number.  Results:
 * 0, or 0x8C00001 bad argument, 0x8C00005 no memory, 0x8C00007 node not
 * opened, 0x8C0005F request failed; power down and power status pass on
 * the code of the register access that failed. */
#ifndef VARDA_SERDES_H
#define VARDA_SERDES_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_SERDES 0x08Cu

/* The DFE data as the driver returns it. */
typedef struct dc_serdes_dfe_data {
    uint32_t word[3];
    uint8_t byte;
} dc_serdes_dfe_data;

VARDA_API dc_errcode dc_serdes_get_dfe_data(uint32_t macro, uint32_t lane, dc_serdes_dfe_data *out);
VARDA_API dc_errcode dc_serdes_get_ffe_data(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t *out);
VARDA_API dc_errcode dc_serdes_set_tx_para(uint32_t macro, uint32_t lane, const uint32_t para[5]);
VARDA_API dc_errcode dc_serdes_set_ctle_rx(uint32_t macro, uint32_t lane, uint32_t sel, const uint32_t ctle[4]);
VARDA_API dc_errcode dc_serdes_get_tx_cfg(uint32_t macro, uint32_t lane, uint32_t out[5]);
VARDA_API dc_errcode dc_serdes_get_rx_cfg(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t out[4]);
VARDA_API dc_errcode dc_serdes_get_eye_scope(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t *out1,
                                             uint32_t *out2);
VARDA_API dc_errcode dc_serdes_start_prbs_tx_test(uint32_t macro, uint32_t lane, uint32_t type);
VARDA_API dc_errcode dc_serdes_stop_prbs_tx_test(uint32_t macro, uint32_t lane);
VARDA_API dc_errcode dc_serdes_start_prbs_rx_test(uint32_t macro, uint32_t lane, uint32_t type);
VARDA_API dc_errcode dc_serdes_stop_prbs_rx_test(uint32_t macro, uint32_t lane);
VARDA_API dc_errcode dc_serdes_get_prbstest_result(uint32_t macro, uint32_t lane, uint32_t *errcnt);
/* The re-adapt calls take the macro and 16-bit values instead of a lane. */
VARDA_API dc_errcode dc_serdes_readapt_rx_ctle(uint32_t macro, uint32_t a, uint32_t b);
VARDA_API dc_errcode dc_serdes_readapt_rx_dfe(uint32_t macro, uint32_t a, uint32_t b, uint32_t c);
/* 21 words (84 bytes) and 22 words (88 bytes) to out. */
VARDA_API dc_errcode dc_serdes_get_ctle_para(uint32_t macro, uint32_t lane, void *out);
VARDA_API dc_errcode dc_serdes_get_dfe_para(uint32_t macro, uint32_t lane, void *out);

VARDA_API dc_errcode nb_serdes_set_tx2rx_serial(uint32_t macro, uint32_t lane, uint32_t enable);
VARDA_API dc_errcode nb_serdes_set_tx2rx_parallel(uint32_t macro, uint32_t lane, uint32_t enable);
VARDA_API dc_errcode nb_serdes_set_rx2tx_parallel(uint32_t macro, uint32_t lane, uint32_t enable);
VARDA_API dc_errcode nb_serdes_get_tx2rx_parallel(uint32_t macro, uint32_t lane, uint32_t *enable);
VARDA_API dc_errcode nb_serdes_get_rx2tx_parallel(uint32_t macro, uint32_t lane, uint32_t *enable);
VARDA_API dc_errcode nb_serdes_get_pll_status(uint32_t macro, uint32_t lane, uint32_t *status);
VARDA_API dc_errcode nb_serdes_set_tx_fir(uint32_t macro, uint32_t lane, const uint32_t fir[3]);
VARDA_API dc_errcode nb_serdes_get_tx_fir(uint32_t macro, uint32_t lane, uint32_t fir[3]);
VARDA_API dc_errcode nb_serdes_set_rx_ctle(uint32_t macro, uint32_t lane, const uint32_t ctle[6]);
VARDA_API dc_errcode nb_serdes_get_rx_ctle(uint32_t macro, uint32_t lane, uint32_t ctle[6]);
/* The tap block: 80 bytes each way. */
VARDA_API dc_errcode nb_serdes_set_rx_tap(uint32_t macro, uint32_t lane, const void *tap);
VARDA_API dc_errcode nb_serdes_get_rx_tap(uint32_t macro, uint32_t lane, void *tap);
VARDA_API dc_errcode nb_serdes_set_loopback(uint32_t macro, uint32_t lane, uint32_t type);
VARDA_API dc_errcode nb_serdes_get_loopback(uint32_t macro, uint32_t lane, uint32_t *type);
/* The driver writes into out_str, whose address travels in one 32-bit
 * word: a buffer above 4 GiB is refused. */
VARDA_API dc_errcode nb_serdes_eye_scan_full(uint32_t macro, uint32_t lane, char *out_str, uint32_t str_len,
                                             uint32_t *str_offset);
VARDA_API dc_errcode nb_serdes_eye_scan_four_point(uint32_t macro, uint32_t lane, uint32_t result[4]);
VARDA_API dc_errcode nb_serdes_enable_rx_prbs(uint32_t macro, uint32_t lane, uint32_t value);
VARDA_API dc_errcode nb_serdes_get_rx_prbs(uint32_t macro, uint32_t lane, uint32_t *type);
VARDA_API dc_errcode nb_serdes_enable_tx_prbs(uint32_t macro, uint32_t lane, uint32_t value);
VARDA_API dc_errcode nb_serdes_get_tx_prbs(uint32_t macro, uint32_t lane, uint32_t *type);
VARDA_API dc_errcode nb_serdes_get_prbs_status(uint32_t macro, uint32_t lane, uint32_t status[5]);
VARDA_API dc_errcode nb_serdes_reg_read(uint32_t macro, uint32_t lane, uint32_t reg, uint32_t *value);
VARDA_API dc_errcode nb_serdes_reg_write(uint32_t macro, uint32_t lane, uint32_t reg, uint32_t value);
/* Keeps the lane's TX FIR and RX CTLE across the rate change. */
VARDA_API dc_errcode nb_serdes_set_lane_rate(uint32_t macro, uint32_t lane, uint32_t rate1, uint32_t rate2);
VARDA_API dc_errcode nb_serdes_init_all(void);
VARDA_API dc_errcode nb_serdes_init(uint32_t macro, uint32_t lane);
VARDA_API dc_errcode nb_serdes_set_rx_cdr(uint32_t macro, uint32_t lane, uint32_t value);
VARDA_API dc_errcode nb_serdes_set_lane_status(uint32_t macro, uint32_t lane, uint32_t status);
VARDA_API dc_errcode nb_serdes_get_lane_status(uint32_t macro, uint32_t lane, uint32_t *status);
VARDA_API dc_errcode nb_serdes_single_lane_init(uint32_t macro, uint32_t lane, uint32_t a, uint32_t b);
/* 484 words (22 rows of 22) to out. */
VARDA_API dc_errcode nb_serdes_signal_quality_test(uint32_t macro, uint32_t lane, uint32_t type, void *out);
VARDA_API dc_errcode nb_serdes_eye_scan_firmware_four_point(uint32_t macro, uint32_t lane, uint32_t result[4]);
VARDA_API dc_errcode nb_serdes_get_tx2rx_serial(uint32_t macro, uint32_t lane, uint32_t *enable);
VARDA_API dc_errcode nb_serdes_set_rx_equalizer(uint32_t macro, uint32_t lane, uint32_t a, uint32_t b);
VARDA_API dc_errcode nb_serdes_delayed_init(uint32_t macro, uint32_t lane, uint32_t a, uint32_t b);
VARDA_API dc_errcode nb_serdes_power_down(uint32_t macro, uint32_t lane);
/* 1 when the DS clock, RX and TX power bits are all on, else 0. */
VARDA_API dc_errcode nb_serdes_get_power_status(uint32_t macro, uint32_t lane, uint32_t *status);

VARDA_END_DECLS

#endif
