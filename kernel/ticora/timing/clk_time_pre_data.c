// SPDX-License-Identifier: GPL-2.0
/*
 * The library's copies of the board's pre-data pieces.  Each store traces
 * what it was given and copies it whole, bounded by its own size; each
 * copy stays zero (no adaptation) until the driver stores it, and a later
 * store replaces it.
 */
#include <linux/build_bug.h>
#include <kbrakset.h>

#include "clk_comm.h"
#include "clk_time_pre_data.h"

// Holds the board's pre-data for the FP generator, the ADPLLs, the MS interface and the input mux
// in four module-wide globals, plus a default line-interface record. Each setter rejects a null
// pointer with a logged CLK_ERR_NULL, traces the fields through its print routine, then copies the
// record with memcpy_s. The ADPLL and in-mux getters return the address of the global itself, so a
// reader sees whatever was stored last. clk_time_ci_in_mux_init uses the in-mux changeFlag to
// choose between its default CPS pairs and the stored ones.
static_assert(sizeof(ClkFpgenPreData) == 36, "nine words");
static_assert(sizeof(ClkAdpllPreData) == 16, "four words");
static_assert(sizeof(ClkMsIntfPreData) == 12, "three words");
static_assert(sizeof(ClkInMuxPreData) == 132, "flag and sixteen pairs");
static_assert(sizeof(ClkLiuInitParam) == 12, "six halfwords");

ClkFpgenPreData g_stKv6409V2FpgenData;
ClkAdpllPreData g_stKv6409V2AdpllData;
ClkMsIntfPreData g_stKv6409V2MsIntfData;
ClkInMuxPreData g_stPredata;

// Defaults: transmit level 14 on the first two entries and 0 on the others, HZO level 36, OCP
// threshold 3.
ClkLiuInitParam g_clkLiuInitParam = {
	.txLevel = { 14, 14, 0, 0 },
	.hzoLevel = 36,
	.ocpThreshold = 3,
};

#define CKV2_TRACE(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_CHECK, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define CKV2_ERROR(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)

/* The store shared by the four pieces: null check, trace, bounded copy. */
static u32 store_pre_data(void *copy, size_t size, const void *p)
{
	errno_t rc;

	rc = memcpy_s(copy, size, p, size);
	if (rc != EOK) {
		CKV2_ERROR("memcpy ret=0x%x.", (u32)rc);
		return (u32)rc;
	}
	return CLK_OK;
}

void clk_time_fpgen_print_adp_data(const ClkFpgenPreData *p)
{
	// A null record is ignored without a log; the setters check for null before calling.
	if (!p)
		return;
	CKV2_TRACE("print_adp_data, change flag %d", (int)p->changeFlag);
	CKV2_TRACE("print_adp_data, msFpAlign:0x%x, nppsAlign:0x%x, nppsOut1Dly:0x%x, nppsOut2Dly:0x%x",
		   p->msFpAlign, p->nppsAlign, p->nppsOut1Dly, p->nppsOut2Dly);
	CKV2_TRACE("print_adp_data, fpOutdly1:0x%x, fpOutdly2:0x%x, fpOutdly7:0x%x, fpOutdly8:0x%x",
		   p->fpOutdly1, p->fpOutdly2, p->fpOutdly7, p->fpOutdly8);
}

u32 clk_time_fpgen_set_pre_data(const ClkFpgenPreData *p)
{
	if (!p) {
		CKV2_ERROR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	clk_time_fpgen_print_adp_data(p);
	return store_pre_data(&g_stKv6409V2FpgenData,
			      sizeof(g_stKv6409V2FpgenData), p);
}

void clk_time_adpll_print_adp_data(const ClkAdpllPreData *p)
{
	if (!p)
		return;
	CKV2_TRACE("V1/V2 print_adp_data, change flag %d", (int)p->changeFlag);
	CKV2_TRACE("V1/V2 print_adp_data, cnmadpllDelta:0x%x, adpll2Delta:0x%x, adpll3Delta:0x%x",
		   p->cnmadpllDelta, p->adpll2Delta, p->adpll3Delta);
}

u32 clk_time_adpll_set_pre_data(const ClkAdpllPreData *p)
{
	if (!p) {
		CKV2_ERROR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	clk_time_adpll_print_adp_data(p);
	return store_pre_data(&g_stKv6409V2AdpllData,
			      sizeof(g_stKv6409V2AdpllData), p);
}

// Returns the global itself, never null; it stays zero-filled until clk_time_adpll_set_pre_data
// succeeds.
const ClkAdpllPreData *clk_time_adpll_get_pre_data(void)
{
	return &g_stKv6409V2AdpllData;
}

void clk_time_intf_ms_print_adp_data(const ClkMsIntfPreData *p)
{
	if (!p)
		return;
	CKV2_TRACE("V1/V2 print_adp_data, change flag %d", (int)p->changeFlag);
	CKV2_TRACE("V1/V2 print_adp_data, cciDelta:0x%x, sciDelta:0x%x",
		   p->cciDelta, p->sciDelta);
}

u32 clk_time_intf_ms_set_pre_data(const ClkMsIntfPreData *p)
{
	if (!p) {
		CKV2_ERROR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	clk_time_intf_ms_print_adp_data(p);
	return store_pre_data(&g_stKv6409V2MsIntfData,
			      sizeof(g_stKv6409V2MsIntfData), p);
}

void clk_time_in_mux_print_adp_data(const ClkInMuxPreData *p)
{
	u32 i;

	if (!p)
		return;
	CKV2_TRACE("V1/V2 print_adp_data, change flag %d", (int)p->changeFlag);
	// One trace line per TCI channel, with its absolute and sign CPS words.
	for (i = 0; i < CLK_TCI_CHANNELS; i++)
		CKV2_TRACE("V1/V2 print_adp_data, CpsAbs[%d]:0x%x, CpsSig[%d]:0x%x",
			   (int)i, p->pair[i].CpsAbs, (int)i,
			   p->pair[i].CpsSig);
}

u32 clk_time_in_mux_set_pre_data(const ClkInMuxPreData *p)
{
	if (!p) {
		CKV2_ERROR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	clk_time_in_mux_print_adp_data(p);
	return store_pre_data(&g_stPredata, sizeof(g_stPredata), p);
}

// Returns the global itself, never null. It stays zero-filled, with changeFlag 0, until
// clk_time_in_mux_set_pre_data succeeds.
const ClkInMuxPreData *clk_time_in_mux_get_pre_data(void)
{
	return &g_stPredata;
}
