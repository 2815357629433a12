/* serdes-vexo: SerDes lane services. */
#ifndef SERDES_VEXO_H
#define SERDES_VEXO_H

#include <linux/types.h>

/* An X-macro list of the fifteen per-lane operations: a caller passes a one-argument macro as x,
   and every operation name is fed to it in turn. */
#define VEXO_SERDES_LANE_OPS(x)		\
	x(set_tx_fir)			\
	x(get_tx_fir)			\
	x(set_rx_ctle)			\
	x(get_rx_ctle)			\
	x(set_rx_tap)			\
	x(get_rx_tap)			\
	x(set_loopback)			\
	x(get_loopback)			\
	x(eye_scan_four_point)		\
	x(set_rx_prbs)			\
	x(get_rx_prbs)			\
	x(set_tx_prbs)			\
	x(get_tx_prbs)			\
	x(get_prbs_status)		\
	x(get_pll_status)

/* Turns one name into a prototype, so set_tx_fir becomes int vexo_serdes_set_tx_fir(u32 macro, u32
   lane, void *param); it is undefined right after use. */
#define VEXO_SERDES_DECLARE(op) \
	int vexo_serdes_##op(u32 macro, u32 lane, void *param);
VEXO_SERDES_LANE_OPS(VEXO_SERDES_DECLARE)
#undef VEXO_SERDES_DECLARE

int vexo_serdes_read_reg(u32 macro, u32 lane, u32 addr, u32 *val);
int vexo_serdes_write_reg(u32 macro, u32 lane, u32 addr, u32 val);

#endif
