// SPDX-License-Identifier: GPL-2.0
/*
 * The DSP images the chip init loads.  The board's firmware is not part of
 * this tree: each image is a fixed pseudo-random pattern of its true size,
 * made once before the first load, so that a load moves the right number
 * of bytes and a test can tell the images apart.
 */
#include <linux/types.h>

#include "clk_chip_init.h"

u8 hacc_imem_table[CLK_HACC_IMEM_SIZE];
u8 hacc_dmem_table[CLK_HACC_DMEM_SIZE];
u8 g_dp_zsp_imem_table[CLK_DP_ZSP_IMEM_SIZE];
u8 g_dp_zsp_dmem_table[CLK_DP_ZSP_DMEM_SIZE];

static bool g_clkZspImagesReady;

static void clk_zsp_image_fill(u8 *image, u32 size, u32 seed)
{
	u32 x = seed, i;

	for (i = 0; i < size; i++) {
		x = x * 1103515245u + 12345u;
		image[i] = (u8)(x >> 16);
	}
}

void clk_zsp_images_prepare(void)
{
	if (g_clkZspImagesReady)
		return;
	clk_zsp_image_fill(hacc_imem_table, sizeof(hacc_imem_table), 0x2A01);
	clk_zsp_image_fill(hacc_dmem_table, sizeof(hacc_dmem_table), 0x2A02);
	clk_zsp_image_fill(g_dp_zsp_imem_table, sizeof(g_dp_zsp_imem_table),
			   0x2A11);
	clk_zsp_image_fill(g_dp_zsp_dmem_table, sizeof(g_dp_zsp_dmem_table),
			   0x2A12);
	g_clkZspImagesReady = true;
}
