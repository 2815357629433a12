// SPDX-License-Identifier: GPL-2.0
/*
 * I2C register-address encoding: the device tree lists, per address length
 * of 1 to 4 bytes, the devices that use it; the I/O module asks
 * i2c_dev_seek for the address bytes before each transfer.
 */
#include <linux/string.h>

#include <kbrakset.h>
#include <quopra.h>
#include <vintaro.h>

#include "morvat.h"

// The parent node holds "num"; the node for address length k is this name with k appended, so
// i2c_dev_seek2 lists the devices that take 2-byte addresses.
#define SEEK_NODE	"i2c_dev_seek"
#define NAME_LEN	32

// Table k lists the device ids whose register address is k bytes long, filled from node
// i2c_dev_seek<k>; all four are zeroed again whenever a load fails.
struct i2c_seek_table g_bsp_i2c_seek_len1;
struct i2c_seek_table g_bsp_i2c_seek_len2;
struct i2c_seek_table g_bsp_i2c_seek_len3;
struct i2c_seek_table g_bsp_i2c_seek_len4;
// Number of channels read from the device tree, never above I2C_CHANNELS; it bounds both the
// channel configuration loop and the channels i2c_dev_seek accepts, and stays 0 until a load
// succeeds.
u32 g_max_i2c_num;

// Set only once the hook has been handed over, so i2c_exit unregisters only what i2c_init
// registered.
static bool seek_hook_registered;

// Index k holds the table for (k + 1)-byte addresses; i2c_dev_seek turns the index of the first
// match into the byte count, so this order must not change.
static struct i2c_seek_table *const seek_tables[] = {
	&g_bsp_i2c_seek_len1, &g_bsp_i2c_seek_len2,
	&g_bsp_i2c_seek_len3, &g_bsp_i2c_seek_len4,
};

static void seek_tables_clear(void)
{
	u32 k;

	for (k = 0; k < ARRAY_SIZE(seek_tables); k++)
		memset(seek_tables[k], 0, sizeof(*seek_tables[k]));
}

// A node without dev_num means that length is unused and returns 0, leaving the table zeroed from
// the earlier clear. count is stored before the ids, so a failure leaves a partial table for the
// caller to clear.
static int load_seek_table(u32 k, struct i2c_seek_table *t)
{
	char node[NAME_LEN], prop[NAME_LEN];
	u32 count, j;

	if (sprintf_s(node, sizeof(node), "%s%u", SEEK_NODE, k) == -1)
		return -1;
	if (dts_read_u32(node, "dev_num", &count)) {
		bsp_info(TAG_VARDA, 0, "dts_read_u32 has no %s dev_num \n", node);
		return 0;
	}
	/* more ids than the table holds would run past it */
	if (count > I2C_SEEK_IDS) {
		bsp_err(TAG_VARDA, "%s dev_num %u is above %u\n", node, count,
			I2C_SEEK_IDS);
		return -1;
	}
	t->count = count;
	for (j = 0; j < count; j++) {
		if (sprintf_s(prop, sizeof(prop), "dev_id%u", j) == -1)
			return -1;
		if (dts_read_u32(node, prop, &t->dev_id[j])) {
			bsp_err(TAG_VARDA, "dts_read_u32 %s %s failed\n", node,
				prop);
			return -1;
		}
	}
	return 0;
}

int init_i2c_seek_dts_info(void)
{
	u32 num, k;

	seek_tables_clear();
	g_max_i2c_num = 0;
	if (dts_read_u32(SEEK_NODE, "num", &num)) {
		bsp_err(TAG_VARDA, "dts_read_u32 i2c_dev_seek num failed\n");
		return -1;
	}
	if (num > I2C_CHANNELS) {
		bsp_err(TAG_VARDA, "i2c_dev_seek num %u is above %u\n", num,
			I2C_CHANNELS);
		return -1;
	}
	g_max_i2c_num = num;
	// k runs 1 to 4 to match the node suffixes; its table sits at index k - 1.
	for (k = 1; k <= ARRAY_SIZE(seek_tables); k++)
		if (load_seek_table(k, seek_tables[k - 1]))
			goto fail;
	return 0;
fail:
	/* the hook is not registered: leave no half-loaded tables */
	seek_tables_clear();
	g_max_i2c_num = 0;
	return -1;
}

int i2c_init(void)
{
	struct i2c_channel_cfg cfg[I2C_CHANNELS];
	u32 i;
	int ret;

	memset(cfg, 0, sizeof(cfg));
	for (i = 0; i < I2C_CHANNELS; i++) {
		cfg[i].channel = i;
		cfg[i].speed_khz = 100;
		cfg[i].high_pct = 50;
		cfg[i].low_pct = 50;
	}
	// The load must come first: it sets g_max_i2c_num, which bounds the configuration loop, and a
	// failure returns before any hook is registered.
	ret = init_i2c_seek_dts_info();
	if (ret) {
		bsp_err(TAG_VARDA, "init_i2c_seek_dts_info failed! ret=0x%x\n",
			ret);
		return -1;
	}
	for (i = 0; i < g_max_i2c_num; i++) {
		ret = nb_iof_i2c_config(&cfg[i]);
		// A channel that fails to configure is only logged; the rest are still configured and the
		// hook is still registered.
		if (ret)
			bsp_err(TAG_VARDA,
				"bsp i2c config channel %d failed! ret=0x%x\n",
				i, ret);
	}
	nb_iof_i2c_register_seek_func(i2c_dev_seek);
	seek_hook_registered = true;
	return 0;
}

/* The I/O module must not call into code that is being unloaded. */
void i2c_exit(void)
{
	if (!seek_hook_registered)
		return;
	nb_iof_i2c_register_seek_func(NULL);
	seek_hook_registered = false;
}

static bool seek_table_has(const struct i2c_seek_table *t, u32 id)
{
	u32 j;

	// The I2C_SEEK_IDS bound keeps the scan inside dev_id even if count were larger, which
	// load_seek_table already refuses.
	for (j = 0; j < t->count && j < I2C_SEEK_IDS; j++)
		if (t->dev_id[j] == id)
			return true;
	return false;
}

// The tables are searched from 1 byte upwards, so an id listed under several lengths takes the
// shortest. buf must hold up to 4 bytes.
int i2c_dev_seek(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 *len)
{
	u32 k, n;

	if (!buf || !len) {
		bsp_err(TAG_VARDA, "i2c dev seek input para is null!\n");
		return BSP_ERR_ARG;
	}
	if (channel >= g_max_i2c_num) {
		bsp_err(TAG_VARDA, "i2c dev seek input para ChNum=0x%x is wrong!\n",
			channel);
		return BSP_ERR_ARG;
	}
	for (k = 0; k < ARRAY_SIZE(seek_tables); k++)
		if (seek_table_has(seek_tables[k], dev_id))
			break;
	// An unlisted id gets no address bytes (len 0), though buf[0] still receives the low byte.
	if (k == ARRAY_SIZE(seek_tables)) {
		buf[0] = offset & 0xff;
		*len = 0;
		return 0;
	}
	if (k == 0) {
		buf[0] = offset & 0xff;
		*len = 1;
		return 0;
	}
	/* two bytes: bits 15-8 first; three and four: from bit 31 down */
	if (k == 1) {
		buf[0] = (offset >> 8) & 0xff;
		buf[1] = offset & 0xff;
		*len = 2;
		return 0;
	}
	// Four bytes, k = 3, offset 0x12345678: shifts 24, 16, 8, 0 give 0x12, 0x34, 0x56, 0x78 and
	// len 4.
	for (n = 0; n <= k; n++)
		buf[n] = (offset >> (24 - 8 * n)) & 0xff;
	*len = k + 1;
	return 0;
}
