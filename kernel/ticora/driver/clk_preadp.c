// SPDX-License-Identifier: GPL-2.0
/*
 * Pre-adaptation of a second-generation clock chip: is the board one that
 * carries it, does the chip answer on its management path, which version
 * is it; then the pre-data, the before-init lists and the pre-init.  Also
 * the register lists and the memory pre-init the chip init runs later.
 */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <calvane.h>
#include <ferrox.h>

#include "clk_chip_init.h"
#include "clk_comm.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_preadp.h"
#include "clk_sspi.h"

// Tags every message with the CKV2 module and the line of the call; CKV2_TRACE is the check-level
// form used for the step-by-step trace.
#define CKV2_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, level, __LINE__, fmt, ##__VA_ARGS__)
#define CKV2_TRACE(fmt, ...) CKV2_LOG(CLK_LOG_CHECK, fmt, ##__VA_ARGS__)

/* What 0x10C holds: the chip id in bits 16-31, the vendor id in 0-15. */
#define CLK_CHIP_ID_VALUE \
	(CLK_CHIP_PCI_DEVICE_ID << 16 | CLK_CHIP_PCI_VENDOR_ID)
// The two scratch patterns are bitwise complements (A is 1010, 5 is 0101), so the read-back check
// sees every bit of the register both set and clear.
#define CLK_SCRATCH_TEST1	0xAA5555AAu
#define CLK_SCRATCH_TEST2	0x55AAAA55u

// Set to 1 by the pre-adaptation just before it resets the chip in hard mode; nothing in this file
// clears it, and DrvKv6409_GetResetFlag hands out its address.
u32 g_kv6409V2ResetFlag;

// Board hardware types that carry the second-generation chip; Kv6409_IsBoardSupportV2 compares the
// board's type with each entry for exact equality.
const u32 g_supportCKV2BrdType[] = {
	0x90031B44, 0x90031B0C, 0x90031B0D, 0x90031B0B, 0x90031C45,
	0x90031C0E, 0x90031C0F, 0x90210017, 0x90020708, 0x90015100,
	0x90022028, 0x90B2077D, 0x90020787, 0x90020784, 0x90020786,
	0x90000713, 0x9002077B, 0x90020757, 0x90020720, 0x9002202A,
	0x9002071C, 0x90020709, 0x90020716, 0x9042077F, 0x90122027,
	0x901137F3, 0x90422022, 0x90422024, 0x90001903, 0x90000FF5,
	0x90000FF8, 0x9002071F, 0x90020751, 0x90C22028, 0x90C31C45,
	0x90C31C0E, 0x90C31C0F, 0x90015101,
};
// Computed from the array at build time, so adding a board type needs no other change.
const u32 g_supportCKV2BrdTypeLen = ARRAY_SIZE(g_supportCKV2BrdType);

u32 *DrvKv6409_GetResetFlag(void)
{
	return &g_kv6409V2ResetFlag;
}

// Reads the testStub boot variable and splits its low 16 bits into three 4-bit fields: "0x121"
// parses to 0x121, giving check flag 1 (bits 8-11), path flag 2 (bits 4-7) and chip version 1
// (bits 0-3); bits 12-15 are ignored.
void Kv6409_GetTestStub(void)
{
	char value[CLK_ENV_VALUE_SIZE + 1] = { 0 };
	u32 stub;
	int rc;

	// The stub is cleared first, so an unset or unreadable variable leaves every field 0 and all
	// the stub overrides off.
	g_kv6409V2TestStubKer = (ClkTestStub){ 0 };
	rc = k_getenv("testStub", value, CLK_ENV_VALUE_SIZE);
	// Forces termination in the extra byte whatever the lookup left in the buffer.
	value[CLK_ENV_VALUE_SIZE] = '\0';
	CKV2_TRACE("testStub str is [%s] ", value);
	if (rc) {
		CKV2_TRACE("usr not get testStub, Ret=%d", rc);
		return;
	}
	stub = Kv6409_ParseHex(value) & 0xFFFF;
	g_kv6409V2TestStubKer.checkFlag = (stub >> 8) & 0xF;
	g_kv6409V2TestStubKer.chipVersion = stub & 0xF;
	g_kv6409V2TestStubKer.pathFlag = (stub >> 4) & 0xF;
}

// Returns 1 only when the MPU hardware type can be read, is nonzero and appears in the board
// table; a read error or a zero type gives 0 without searching.
u32 Kv6409_IsBoardSupportV2(void)
{
	u32 hard_type = 0, i;
	int rc;

	rc = clk_hal_get_mpu_hardtype(&hard_type);
	if (rc) {
		CKV2_TRACE("Clk get hardType err:0x%x!", (u32)rc);
		return 0;
	}
	CKV2_TRACE("IsBoardSupportV2 hardType:0x%x!", hard_type);
	if (!hard_type)
		return 0;
	for (i = 0; i < g_supportCKV2BrdTypeLen; i++)
		if (g_supportCKV2BrdType[i] == hard_type)
			return 1;
	return 0;
}

/* The bus record's access type; an unknown chip has none of the known. */
static u32 access_type(u32 chip)
{
	u32 type = 0;

	return clk_bus_get_access_type(chip, &type) ? CLK_ERR_FAIL : type;
}

/* ---- register checks ---- */
u32 KV6409_CheckVersionRegs(u32 chip)
{
	u32 id = 0, ver = 0, rc;

	// A failed read of either register returns the ORed error codes; readable but wrong contents
	// give 1.
	rc = Kv6409_PreReadChip(chip, CLK_CHIP_ID_REG, &id);
	rc |= Kv6409_PreReadChip(chip, CLK_CHIP_VER_REG, &ver);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR,
			 "Get device id and ver ret:0x%x, device id:0x%x, device ver:0x%x",
			 rc, id, ver);
		return rc;
	}
	// Passes only when 0x10C holds the expected device and vendor id pair and 0x110 is nonzero.
	if (id == CLK_CHIP_ID_VALUE && ver)
		return 0;
	CKV2_LOG(CLK_LOG_ERR, "CheckVersionRegs device id:0x%x, device ver:0x%x",
		 id, ver);
	return 1;
}

/* One access of the scratch test or the die-id read; a failure is logged. */
static u32 chip_access(u32 rc)
{
	if (rc)
		CKV2_TRACE("read chip ret =0x%x", rc);
	return rc;
}

// Always tests the scratch register of chip 0: write pattern 1, read it, write pattern 2, read it,
// stopping at the first failed access, whose code is returned; both reads must match for 0, a
// mismatch gives 1.
u32 KV6409_CheckRegRw(void)
{
	u32 v1 = 0, v2 = 0, rc;

	/* the scratch register of the first chip */
	rc = chip_access(Kv6409_PreWriteChip(0, CLK_CHIP_SCRATCH_REG,
					     CLK_SCRATCH_TEST1));
	if (!rc)
		rc = chip_access(Kv6409_PreReadChip(0, CLK_CHIP_SCRATCH_REG,
						    &v1));
	if (!rc)
		rc = chip_access(Kv6409_PreWriteChip(0, CLK_CHIP_SCRATCH_REG,
						     CLK_SCRATCH_TEST2));
	if (!rc)
		rc = chip_access(Kv6409_PreReadChip(0, CLK_CHIP_SCRATCH_REG,
						    &v2));
	if (rc)
		return rc;
	if (v1 == CLK_SCRATCH_TEST1 && v2 == CLK_SCRATCH_TEST2)
		return 0;
	CKV2_LOG(CLK_LOG_ERR,
		 "CheckRegRw regVal1:0x%x,testVal1:0x%x, regVal2:0x%x,testVal2:0x%x",
		 v1, CLK_SCRATCH_TEST1, v2, CLK_SCRATCH_TEST2);
	return 1;
}

// One pass for the PCIe access type: the version registers, then the scratch test only if they
// passed.
u32 Kv6409_I2cRwCheck(u32 chip)
{
	u32 rc = KV6409_CheckVersionRegs(chip);

	return rc ? rc : KV6409_CheckRegRw();
}

// Repeats the version and scratch tests CLK_SSPI_CHECK_PASSES times and returns the first failure,
// so the serial path must pass ten times in a row.
u32 Kv6409_SspiRwCheck(u32 chip)
{
	u32 rc, pass;

	for (pass = 0; pass < CLK_SSPI_CHECK_PASSES; pass++) {
		rc = KV6409_CheckVersionRegs(chip);
		if (!rc)
			rc = KV6409_CheckRegRw();
		if (rc)
			return rc;
	}
	return 0;
}

// PCIe access takes the single-pass check; every other type first initialises the SSPI bus, whose
// result is only logged, then takes the repeated check.
u32 KV6409_RegCheck(u32 chip)
{
	u32 rc;

	if (access_type(chip) == CLK_ACCESS_PCIE)
		return Kv6409_I2cRwCheck(chip);
	rc = Kv6409_ChipSspiBusInit(chip);
	CKV2_TRACE("SspiBusInit ret 0x%x", rc);
	return Kv6409_SspiRwCheck(chip);
}

// Returns 0 when the register check passes and 1 otherwise; a nonzero stub check flag forces 1
// without touching the chip. The check runs twice, the first result only logged, the second
// deciding.
u32 Kv6409_IsRwTestPass(u32 chip)
{
	u32 rc;

	if (g_kv6409V2TestStubKer.checkFlag) {
		rc = 1;
	} else {
		rc = KV6409_RegCheck(chip);
		CKV2_TRACE("first RegCheck, Ret=%d", (int)rc);
		rc = KV6409_RegCheck(chip);
	}
	if (!rc)
		return 0;
	CKV2_TRACE("RegCheck ret:0x%x!", rc);
	return 1;
}

// Sets version 2 before Kv6409_GetPreData, which picks the file and the defaults by it, then runs
// the SSPI pre-init with the SSPI command flag raised; the flag is lowered again even when the
// pre-init fails.
u32 Kv6409_SspiRecover(u32 chip)
{
	ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 rc;

	pre->chipVersion = 2;
	rc = Kv6409_GetPreData(pre);
	if (rc) {
		CKV2_TRACE("GetPreData ret:0x%x!", rc);
		return rc;
	}
	Kv6409_PreSetSspiCmd(1);
	rc = Kv6409_PreInitSspi(chip);
	Kv6409_PreSetSspiCmd(0);
	if (rc)
		CKV2_TRACE("PreInitSspi ret:0x%x!", rc);
	return rc;
}

/* ---- die id and chip version ---- */
u32 Kv6409_GetDieId(u32 chip, u32 *out, u32 unused)
{
	u32 status = 0, rc, reads;

	// Only out is checked; the last argument is never read.
	if (!out)
		return CLK_ERR_NULL;
	rc = chip_access(Kv6409_PreWriteChip(chip, CLK_DIE_ID_CMD_REG,
					     CLK_DIE_ID_CMD));
	if (rc)
		return rc;
	// Polls bit 0 of the status register up to CLK_DIE_ID_READS times with no delay between reads;
	// a read error ends the poll at once, and reads without the bit give CLK_ERR_TIMEOUT.
	for (reads = 0; reads < CLK_DIE_ID_READS; reads++) {
		rc = chip_access(Kv6409_PreReadChip(chip, CLK_DIE_ID_STATUS_REG,
						    &status));
		if (rc)
			return rc;
		if (status & 1)
			break;
	}
	if (!(status & 1))
		return CLK_ERR_TIMEOUT;
	return chip_access(Kv6409_PreReadChip(chip, CLK_DIE_ID_REG, out));
}

// The version is bits 9-10 of the die id: 0x400 gives (0x400 >> 9) & 3 = 2. A failed die-id read
// returns 1, the same value a version-1 chip gives.
u32 Kv6409_GetChipVersion(u32 chip)
{
	u32 die_id = 0, rc;

	rc = Kv6409_GetDieId(chip, &die_id, 0);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "GetDieId ret:0x%x", rc);
		return 1;
	}
	CKV2_TRACE("GetDieId 0x%x", die_id);
	return (die_id >> 9) & 3;
}

// Stores the version in the pre-data and returns 1 for any version but 1; a nonzero stub version
// is taken as is, returns 1 and skips both the die-id read and the copy into macPreData.
u32 Kv6409_IsPoilt(u32 chip)
{
	ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 version;

	if (g_kv6409V2TestStubKer.chipVersion) {
		pre->chipVersion = g_kv6409V2TestStubKer.chipVersion;
		return 1;
	}
	version = Kv6409_GetChipVersion(chip);
	pre->chipVersion = version;
	/* the MAC pre-data starts with the version as well */
	memcpy(pre->macPreData, &version, sizeof(version));
	return version != 1;
}

/* ---- the pre-adaptation ---- */
u32 DrvKv6409_V2PreAdp(u32 chip, u32 mode)
{
	ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 rc;

	// Registers the timing log hook first; its failure ends the pre-adaptation with that error
	// before anything else runs.
	rc = clk_time_log_register(clk_time_log_func);
	if (rc)
		return rc;
	// The stub must be read before the register and version checks and the file choice, which all
	// consult it.
	Kv6409_GetTestStub();
	CKV2_TRACE("adapt start v150!");
	if (!Kv6409_IsBoardSupportV2()) {
		CKV2_TRACE("not support v2!");
		return 0;
	}
	// Only hard mode resets the chip, raising the reset flag first.
	if (mode == CLK_MODE_HARD) {
		g_kv6409V2ResetFlag = 1;
		clk_chip_reset(chip);
	}
	// A failed register check ends with 0 unless the chip is reached over SSPI; then recovery is
	// tried, its result is not examined, and the version step still runs.
	if (Kv6409_IsRwTestPass(chip)) {
		if (access_type(chip) != CLK_ACCESS_SSPI)
			return 0;
		Kv6409_SspiRecover(chip);
	}
	// A version-1 chip, or one whose die id could not be read, ends here with 0.
	if (!Kv6409_IsPoilt(chip))
		return 0;
	// An environment flag of 0 ends with 1 before any pre-data is loaded; 1, 2 and the unread
	// value 3 go on.
	if (Kv6409_GetPreFlag() == 0)
		return 1;
	// A failed load also gives 1, so the before-init lists never run on a record that failed to
	// load.
	if (Kv6409_GetPreData(pre))
		return 1;
	// The before-init lists go out before the PCIe pre-init and their result is not examined; the
	// delay pieces are handed over only after the PCIe pre-init succeeds, and a failed pre-init
	// still returns 0.
	Kv6409_ResvBeforeInit(chip);
	rc = Kv6409_PreInitPcie(chip);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "PreInitPcie ret:0x%x!", rc);
		return 0;
	}
	Kv6409_PreDelaySet(chip);
	return 0;
}

/* ---- register lists ---- */
typedef u32 (*clk_list_write_fn)(u32 chip, u32 addr, u32 value);

struct pre_list_msgs {
	enum clk_pre_list which;
	const char *invalid;	/* the count given */
	const char *entry;	/* address, value */
	const char *end;	/* count, ORed results */
	bool cfg_space;		/* written in the SSPI configuration space */
};

/*
 * Writes a list of the pre-data in order, each entry logged.  A count
 * beyond the list's room is refused as a whole: nothing of it is written.
 */
static u32 write_pre_list(u32 chip, const ClkPreData *rec,
			  const struct pre_list_msgs *m,
			  clk_list_write_fn write)
{
	ClkPreRegList list;
	u32 rc, i;

	rc = Kv6409_PreDataList(rec, m->which, &list);
	if (rc) {
		CKV2_TRACE(m->invalid, Kv6409_PreDataListCount(rec, m->which));
		return rc;
	}
	// The SSPI command flag is raised only around the writes; a refused list returns earlier with
	// the flag untouched.
	if (m->cfg_space)
		Kv6409_PreSetSspiCmd(1);
	// rc is 0 here; each write's result is ORed in and a failed write does not stop the rest, so
	// any failure makes the return nonzero.
	for (i = 0; i < list.count; i++) {
		CKV2_TRACE(m->entry, list.addr[i], list.value[i]);
		rc |= write(chip, list.addr[i], list.value[i]);
	}
	CKV2_TRACE(m->end, list.count, rc);
	if (m->cfg_space)
		Kv6409_PreSetSspiCmd(0);
	return rc;
}

#define PRE_LIST_MSGS(list, inv, ent, fin, cfg) \
	{ .which = (list), .invalid = (inv), .entry = (ent), .end = (fin), \
	  .cfg_space = (cfg) }

static const struct pre_list_msgs before_init_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_BEFORE_INIT, "sspiCfgdataLen invaild: 0x%x!",
	"reg Addr[0x%x]:[0x%x]!", "sspiCfgdata, len:0x%x, ret:0x%x!", false);
static const struct pre_list_msgs sspi_cfg_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_SSPI_CFG, "sspiCfgdataLen invaild: 0x%x!",
	"sspiCfgdata Addr[0x%x]:[0x%x]!", "sspiCfgdata, len:0x%x, ret:0x%x!",
	true);
static const struct pre_list_msgs after_init_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_AFTER_INIT, "after InitData len invaild: 0x%x!",
	"after InitData Addr[0x%x]:[0x%x]!",
	"after InitData, len:0x%x, ret:0x%x!", false);
static const struct pre_list_msgs resv_dly_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_RESV_DLY, "resv dly len invaild: 0x%x!",
	"resv dly Addr[0x%x]:[0x%x]!", "resv dly end, len:0x%x!", false);
static const struct pre_list_msgs mem_step1_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_MEM_STEP1, "MemPreStep1 len invaild: 0x%x!",
	"MemPreStep1 Addr[0x%x]:[0x%x]!",
	"MemPreStep1 end, len:0x%x, ret:0x%x!", false);
static const struct pre_list_msgs mem_step3_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_MEM_STEP3, "MemPreStep3 len invaild: 0x%x!",
	"MemPreStep3 Addr[0x%x]:[0x%x]!", "Step1 len:0x%x, ret:0x%x!", false);
static const struct pre_list_msgs mem_step4_msgs = PRE_LIST_MSGS(
	CLK_PRE_LIST_MEM_STEP4, "MemPreStep2 len invaild: 0x%x!",
	"MemPreStep2 Addr[0x%x]:[0x%x]!",
	"MemPreStep4 end, len:0x%x, ret:0x%x!", false);

// Writes the before-init list over the pre-init management write only when its enable is exactly
// 1; any other value returns 0 without reading the list.
u32 Kv6409_InitReg(u32 chip, const ClkPreData *rec)
{
	if (!rec)
		return CLK_ERR_NULL;
	if (rec->beforeInitEnable != 1)
		return 0;
	return write_pre_list(chip, rec, &before_init_msgs,
			      Kv6409_PreWriteChip);
}

// Only a chip reached over SSPI with its SSPI list enabled at exactly 1 gets the list; otherwise
// 0.
u32 Kv6409_InitSspiCfg(u32 chip, const ClkPreData *rec)
{
	if (!rec)
		return CLK_ERR_NULL;
	if (access_type(chip) != CLK_ACCESS_SSPI || rec->sspiCfgEnable != 1)
		return 0;
	return write_pre_list(chip, rec, &sspi_cfg_msgs, Kv6409_PreWriteChip);
}

// Both lists run whatever the first returns, SSPI configuration first, and their codes are ORed;
// they read the global record, so Kv6409_GetPreData must have filled it.
u32 Kv6409_ResvBeforeInit(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();

	return Kv6409_InitSspiCfg(chip, pre) | Kv6409_InitReg(chip, pre);
}

// Unlike the before-init list, this one goes through clk_api_reg_write, and only when its enable
// is 1.
u32 Kv6409_ResvAfterInit(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();

	if (pre->afterInitEnable != 1)
		return 0;
	return write_pre_list(chip, pre, &after_init_msgs, clk_api_reg_write);
}

// Always returns 0; with the delay flag at 1 the list is written, and a count over its room of 16
// only logs the refusal.
u32 Kv6409_ResvDelaySet(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();

	if (pre->delayChangeFlag != 1)
		return 0;
	/* the writes' results are not examined */
	write_pre_list(chip, pre, &resv_dly_msgs, clk_api_reg_write);
	return 0;
}

/* ---- memory pre-init ---- */
#define CLK_MEM_CPU_DATA	0xA14u
#define CLK_MEM_CPU_CTRL	0xA10u
#define CLK_MEM_CPU_STROBE	2	/* bit of the control word */

// Read-modify-write of a bit field; bad shift or width gives CLK_ERR_PARA with no access. The mask
// is built in 64 bits so width 32 cannot overshift: shift 2, width 1 gives mask 0x4, and value
// bits beyond the width are dropped. A failed read skips the write.
u32 Kv6409_MemPreWriteField(u32 chip, u32 addr, u32 shift, u32 width,
			    u32 value)
{
	u32 word = 0, mask, rc;

	if (shift >= 32 || width == 0 || width > 32 - shift)
		return CLK_ERR_PARA;
	mask = (u32)(((1ULL << width) - 1) << shift);
	rc = clk_api_reg_read(chip, addr, &word);
	if (!rc)
		rc = clk_api_reg_write(chip, addr,
				       (word & ~mask) | ((value << shift) & mask));
	if (rc)
		CKV2_TRACE("WriteField, ret:0x%x.", rc);
	return rc;
}

// Loads the data word into 0xA14, then pulses bit 2 of 0xA10 high and low, waiting 10, 10 and 30
// microseconds; the three results are ORed and a failure does not stop the later steps.
u32 Kv6409_MemPreCpuWrite(u32 chip, u32 value)
{
	u32 rc;

	rc = clk_api_reg_write(chip, CLK_MEM_CPU_DATA, value);
	udelay(10);
	rc |= Kv6409_MemPreWriteField(chip, CLK_MEM_CPU_CTRL,
				      CLK_MEM_CPU_STROBE, 1, 1);
	udelay(10);
	rc |= Kv6409_MemPreWriteField(chip, CLK_MEM_CPU_CTRL,
				      CLK_MEM_CPU_STROBE, 1, 0);
	udelay(30);
	return rc;
}

/* 1 when the data word reads back as expected under the mask. */
u32 Kv6409_MemPreCpuCheck(u32 chip, u32 expected, u32 mask)
{
	u32 word = 0;

	// A failed read counts as a mismatch, 0.
	if (clk_api_reg_read(chip, CLK_MEM_CPU_DATA, &word))
		return 0;
	return (word & mask) == expected;
}

static const u32 mem_step2_words[] = {
	0, 0x88000000, 0x40000000, 0xA0000000, 0x40000000, 0xA8400000,
	0x40000000, 0xBF800000, 0x40000000, 0xA4400000, 0x40000000,
	0xBFC00000, 0x40000000, 0xA3C00000, 0x40000000, 0xA0108000,
	0x40000000, 0xA8020000, 0x40000000, 0xA0088000, 0x40000000,
	0xA8100000, 0x40000000, 0xA0078000, 0x40000000, 0xA0100000,
	0x45100000, 0xA0045145,
};

// Sends the table's words in order, waits 9.9 ms, then sends further words with two masked
// read-backs between them; every call's result is ORed into the return value.
u32 Kv6409_MemPreStep2(u32 chip)
{
	/* the command sequence addresses the first chip */
	const u32 first = 0;
	u32 rc = 0, i;

	for (i = 0; i < ARRAY_SIZE(mem_step2_words); i++)
		rc |= Kv6409_MemPreCpuWrite(first, mem_step2_words[i]);
	udelay(9900);
	rc |= Kv6409_MemPreCpuWrite(first, 0x40000000);
	rc |= Kv6409_MemPreCpuCheck(first, 0x42850A14, 0xC2850A14);
	rc |= Kv6409_MemPreCpuWrite(first, 0xA0100000);
	rc |= Kv6409_MemPreCpuCheck(first, 0x40000005, 0xC0000005);
	rc |= Kv6409_MemPreCpuWrite(first, 0x40000000);
	rc |= Kv6409_MemPreCpuWrite(first, 0x90000000);
	CKV2_TRACE("MemPreStep2 end, ret:0x%x!", rc);
	return rc;
}

// Has no enable test of its own; Kv6409_MemPreStep1 runs it after step 2.
u32 Kv6409_MemPreStep3(u32 chip)
{
	return write_pre_list(chip, DrvKv6409_GetPreDataPtr(), &mem_step3_msgs,
			      clk_api_reg_write);
}

// Gated by the memory pre-init enable being 1: list 1, the fixed step-2 sequence, then list 3, in
// that order; only lists 1 and 3 reach the return value.
u32 Kv6409_MemPreStep1(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 rc;

	if (pre->memPreInit.enable != 1)
		return 0;
	rc = write_pre_list(chip, pre, &mem_step1_msgs, clk_api_reg_write);
	/* step 2 is only logged */
	Kv6409_MemPreStep2(chip);
	return rc | Kv6409_MemPreStep3(chip);
}

// Step 4 has its own enable, independent of the one for steps 1-3.
u32 Kv6409_MemPreStep4(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();

	if (pre->memPreInit.step4Enable != 1)
		return 0;
	return write_pre_list(chip, pre, &mem_step4_msgs, clk_api_reg_write);
}

// Both step groups run whatever the first returns; their results are ORed.
u32 Kv6409_MemPreInit(u32 chip)
{
	return Kv6409_MemPreStep1(chip) | Kv6409_MemPreStep4(chip);
}
