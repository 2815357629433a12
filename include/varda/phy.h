/* PHY class: Ethernet PHY chips (identity, interface mode, auto-negotiation,
 * forced speed and duplex, loopback, live link status, raw registers).
 * Speeds 0 (10 Mbit/s), 1 (100 Mbit/s), 2 (1000 Mbit/s); duplex 0 half,
 * 1 full. */
#ifndef VARDA_PHY_H
#define VARDA_PHY_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_PHY   0x02Au
#define DC_PHY_DEV_NUM 16u

typedef struct dc_phy_interf {
    /* Every driver object starts with the class's shared slots from DC_DEV_COMMON_SLOTS, followed
       by the PHY operations in this fixed order, which a driver's object must match. */
    DC_DEV_COMMON_SLOTS(dc_phy_interf)
    dc_errcode (*reset)(struct dc_phy_interf *obj);
    dc_errcode (*get_devid)(struct dc_phy_interf *obj, uint32_t *id);
    dc_errcode (*set_intf_mode)(struct dc_phy_interf *obj, uint32_t mode);
    dc_errcode (*get_intf_mode)(struct dc_phy_interf *obj, uint32_t *mode);
    dc_errcode (*set_auto_neg)(struct dc_phy_interf *obj, uint32_t speed, uint32_t enable);
    dc_errcode (*get_auto_neg)(struct dc_phy_interf *obj, uint32_t *speed, uint32_t *enable);
    /* mode takes one of the DC_PHY_LOOPBACK_ values below; for the 88E1512 driver, a line loopback
       asked for while the link is down gives DC_PHY_RC_LINK_DOWN. */
    dc_errcode (*set_loopback)(struct dc_phy_interf *obj, uint32_t mode);
    dc_errcode (*get_loopback)(struct dc_phy_interf *obj, uint32_t *mode);
    dc_errcode (*set_speed)(struct dc_phy_interf *obj, uint32_t speed);
    dc_errcode (*get_speed)(struct dc_phy_interf *obj, uint32_t *speed);
    dc_errcode (*set_duplex)(struct dc_phy_interf *obj, uint32_t duplex);
    dc_errcode (*get_duplex)(struct dc_phy_interf *obj, uint32_t *duplex);
    dc_errcode (*set_mdix)(struct dc_phy_interf *obj, uint32_t mode);
    dc_errcode (*get_mdix)(struct dc_phy_interf *obj, uint32_t *mode);
    dc_errcode (*set_flowctrl)(struct dc_phy_interf *obj, uint32_t mode);
    dc_errcode (*get_flowctrl)(struct dc_phy_interf *obj, uint32_t *mode);
    /* The query_ slots report the link as it currently runs, while the get_ slots pair with the
       set_ slots above; speed and duplex use the codes of the file comment in both. */
    dc_errcode (*query_speed)(struct dc_phy_interf *obj, uint32_t *speed);
    dc_errcode (*query_linkstat)(struct dc_phy_interf *obj, uint32_t *up);
    dc_errcode (*query_duplex)(struct dc_phy_interf *obj, uint32_t *duplex);
    dc_errcode (*query_flowctrl)(struct dc_phy_interf *obj, uint32_t *mode);
    dc_errcode (*query_powerstat)(struct dc_phy_interf *obj, uint32_t *state);
    /* Registers are addressed by number and page, so a driver can reach paged registers; the value
       is 16 bits wide, the size of a PHY register. */
    dc_errcode (*read_reg)(struct dc_phy_interf *obj, uint32_t reg, uint32_t page, uint16_t *value);
    dc_errcode (*write_reg)(struct dc_phy_interf *obj, uint32_t reg, uint32_t page, uint16_t value);
    dc_errcode (*show_reg)(struct dc_phy_interf *obj, uint32_t reg, uint32_t page);
} dc_phy_interf;

/* There is one interface pointer per device index, DC_PHY_DEV_NUM of them; the dc_phy_ wrappers
   below take that index as their first argument. */
VARDA_API extern dc_phy_interf *g_phy_interf[DC_PHY_DEV_NUM];

/* Creates the PHY at index from cfg; dc_delete_phy releases it. Each wrapper that follows hands
   its arguments to the slot of the same name. */
VARDA_API dc_errcode dc_new_phy(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_phy(uint32_t index);
VARDA_API dc_errcode dc_phy_self_test(uint32_t index);
VARDA_API dc_errcode dc_phy_show(uint32_t index);
VARDA_API dc_errcode dc_phy_reset(uint32_t index);
VARDA_API dc_errcode dc_phy_get_devid(uint32_t index, uint32_t *id);
VARDA_API dc_errcode dc_phy_set_intf_mode(uint32_t index, uint32_t mode);
VARDA_API dc_errcode dc_phy_get_intf_mode(uint32_t index, uint32_t *mode);
VARDA_API dc_errcode dc_phy_set_auto_neg(uint32_t index, uint32_t speed, uint32_t enable);
VARDA_API dc_errcode dc_phy_get_auto_neg(uint32_t index, uint32_t *speed, uint32_t *enable);
VARDA_API dc_errcode dc_phy_set_loopback(uint32_t index, uint32_t mode);
VARDA_API dc_errcode dc_phy_get_loopback(uint32_t index, uint32_t *mode);
VARDA_API dc_errcode dc_phy_set_speed(uint32_t index, uint32_t speed);
VARDA_API dc_errcode dc_phy_get_speed(uint32_t index, uint32_t *speed);
VARDA_API dc_errcode dc_phy_set_duplex(uint32_t index, uint32_t duplex);
VARDA_API dc_errcode dc_phy_get_duplex(uint32_t index, uint32_t *duplex);
VARDA_API dc_errcode dc_phy_set_mdix(uint32_t index, uint32_t mode);
VARDA_API dc_errcode dc_phy_get_mdix(uint32_t index, uint32_t *mode);
VARDA_API dc_errcode dc_phy_set_flowctrl(uint32_t index, uint32_t mode);
VARDA_API dc_errcode dc_phy_get_flowctrl(uint32_t index, uint32_t *mode);
VARDA_API dc_errcode dc_phy_query_speed(uint32_t index, uint32_t *speed);
VARDA_API dc_errcode dc_phy_query_linkstat(uint32_t index, uint32_t *up);
VARDA_API dc_errcode dc_phy_query_duplex(uint32_t index, uint32_t *duplex);
VARDA_API dc_errcode dc_phy_query_flowctrl(uint32_t index, uint32_t *mode);
VARDA_API dc_errcode dc_phy_query_powerstat(uint32_t index, uint32_t *state);
/* reg and page go to the driver unchanged; for the 88E1512 driver they reach the board's read and
   write of dc_phy_reg_ops together with its user word. */
VARDA_API dc_errcode dc_phy_read_reg(uint32_t index, uint32_t reg, uint32_t page, uint16_t *value);
VARDA_API dc_errcode dc_phy_write_reg(uint32_t index, uint32_t reg, uint32_t page, uint16_t value);
VARDA_API dc_errcode dc_phy_show_reg(uint32_t index, uint32_t reg, uint32_t page);

/* Init data of the 88E1512 driver: the board's paged register access; `user`
 * is handed to both unchanged (the PHY's bus and address, for example). */
typedef struct dc_phy_reg_ops {
    /* The driver keeps this word only to pass it back; it gives it no meaning of its own. */
    uint32_t user;
    dc_errcode (*read)(uint32_t user, uint32_t reg, uint32_t page, uint16_t *value);
    dc_errcode (*write)(uint32_t user, uint32_t reg, uint32_t page, uint16_t value);
} dc_phy_reg_ops;

/* Loopback modes. */
#define DC_PHY_LOOPBACK_NONE     0u
#define DC_PHY_LOOPBACK_INTERNAL 1u
#define DC_PHY_LOOPBACK_LINE     2u

/* Small results of the 88E1512 driver besides its codes. */
#define DC_PHY_RC_BAD_ARG   1u   /* null pointer or value out of range */
/* The 88E1512 driver returns these plain small numbers where other paths return dc_errcode codes,
   so callers must check for both kinds. */
#define DC_PHY_RC_UNDECODED 93u  /* a register value the driver cannot decode */
#define DC_PHY_RC_LINK_DOWN 170u /* line loopback asked while the link is down */

/* The obj argument is a pointer to a pointer, so the driver's object can be handed back through
   it. */
VARDA_API dc_errcode dc_phy_mvl1512_install(void **obj);

VARDA_END_DECLS

#endif
