// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for a module that the clock driver is loaded after but calls
 * nothing of: it exists for the load order only.
 */
#include <linux/module.h>

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Load-order stand-in");
