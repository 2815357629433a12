// Log lines of the boot-file interface: syslog at LOG_ERR, tagged "varda".
#pragma once

#include <syslog.h>

#define BOOTIF_TAG "varda"
#define BOOTIF_ERR(fmt, ...) syslog(LOG_ERR, "bsp_err: %s => " fmt, BOOTIF_TAG __VA_OPT__(, ) __VA_ARGS__)
#define BOOTIF_INFO(fmt, ...) syslog(LOG_ERR, "bsp_info: %s => " fmt, BOOTIF_TAG __VA_OPT__(, ) __VA_ARGS__)
