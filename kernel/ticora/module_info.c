// SPDX-License-Identifier: GPL-2.0
/*
 * ticora: the clock and timing chip's kernel module.  The driver reaches
 * the board through ferrox; the timing library reaches the chip through the
 * access module calvane and formats with kbrakset; all are loaded before
 * it, with drumlin.
 */
#include <linux/module.h>

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Clock and timing chip driver and library");
MODULE_SOFTDEP("pre: ferrox calvane kbrakset drumlin");
