/* MDIO class: up to eight MDIO bus devices for reading and writing PHY
 * registers.  The user-space driver sends every request through the one node
 * /dev/vexo_mdio0, the bus number inside each request. */
#ifndef VARDA_MDIO_H
#define VARDA_MDIO_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_MDIO   0x01Du
#define DC_MDIO_DEV_NUM 8u

typedef struct dc_mdio_interf {
    DC_DEV_COMMON_SLOTS(dc_mdio_interf)
    dc_errcode (*write)(struct dc_mdio_interf *obj, uint32_t phy, uint32_t reg, uint16_t value);
    dc_errcode (*read)(struct dc_mdio_interf *obj, uint32_t phy, uint32_t reg, uint16_t *value);
} dc_mdio_interf;

VARDA_API extern dc_mdio_interf *g_mdio_interf[DC_MDIO_DEV_NUM];

/* init is mandatory in this class. */
VARDA_API dc_errcode dc_new_mdio(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_mdio(uint32_t index);
VARDA_API dc_errcode dc_mdio_self_test(uint32_t index);
VARDA_API dc_errcode dc_mdio_show(uint32_t index);
VARDA_API dc_errcode dc_mdio_write(uint32_t index, uint32_t phy, uint32_t reg, uint16_t value);
VARDA_API dc_errcode dc_mdio_read(uint32_t index, uint32_t phy, uint32_t reg, uint16_t *value);

/* Init data of the user-space driver. */
typedef struct dc_mdio_bus_cfg {
    uint32_t bus;     /* placed in every request */
    uint32_t setting; /* handed by value to the set-up request */
} dc_mdio_bus_cfg;

VARDA_API dc_errcode dc_mdio_usr_install(void **obj);

/* Requests of /dev/vexo_mdio0. */
#define ZOMDIO_CMD_READ  0xFF010000u
#define ZOMDIO_CMD_WRITE 0xFF010001u
#define ZOMDIO_CMD_SETUP 0xFF010002u

/* Record of the read and write requests (8 bytes). */
typedef struct dc_mdio_req {
    uint32_t bus;
    uint8_t phy;
    uint8_t reg;
    uint16_t value; /* 0 for a read */
} dc_mdio_req;

VARDA_END_DECLS

#endif
