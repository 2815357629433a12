// The board library's calls that the boot-file interface makes.  The host
// program provides them (libvarda does not name the library it comes from).
#pragma once

extern "C" {
int bsp_getenv(const char *name, char *buf);
int bsp_setenv(const char *name, const char *value);
int bsp_saveenv(void);
int bsp_setmemenv(const char *name, const char *value);
int bsp_savememenv(void);
int bsp_reg32_read(unsigned int dev_type, unsigned int dev_id, unsigned int reg, unsigned int *value);
int bsp_get_board_type(void);
}
