/* GPIO pins and their pad (IO) configuration, through /dev/vexo_gpio0.
 * No objects: every call names a pin; the node is opened by the first call
 * that needs it and kept for the life of the process. */
#ifndef VARDA_GPIO_H
#define VARDA_GPIO_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_GPIO_DIR_IN  0u
#define DC_GPIO_DIR_OUT 1u

/* Opens the node if it is not open yet: 0, or 0x2400007. */
VARDA_API dc_errcode dc_gpio_init(void);
/* extra: its two low bits go to the driver with the direction. */
VARDA_API dc_errcode dc_gpio_set_direction_v2(uint32_t pin, uint32_t dir, uint32_t extra);
VARDA_API dc_errcode dc_gpio_set_direction(uint32_t pin, uint32_t dir);
VARDA_API dc_errcode dc_gpio_get_direction(uint32_t pin, uint32_t *dir);
VARDA_API dc_errcode dc_gpio_set_data(uint32_t pin, uint32_t level);
VARDA_API dc_errcode dc_gpio_get_data(uint32_t pin, uint32_t *level);
VARDA_API dc_errcode dc_iocfg_set_data(uint32_t pin, uint32_t value);
VARDA_API dc_errcode dc_iocfg_get_data(uint32_t pin, uint32_t *value);
/* Switches the pad to its GPIO function: the request's own result (0, -1). */
VARDA_API int dc_iocfg_enable_gpio_func(uint32_t pin);

/* Requests of /dev/vexo_gpio0.  The GPIO word: pin in bits 0-15,
 * direction in bit 16 (1 output), level in bits 17-18. */
#define DC_GPIO_CMD_SET_DIR   0xFF010001u
#define DC_GPIO_CMD_GET_DIR   0xFF010002u
#define DC_GPIO_CMD_SET_DATA  0xFF010003u
#define DC_GPIO_CMD_GET_DATA  0xFF010004u
#define DC_IOCFG_CMD_SET      0xFF010005u
#define DC_IOCFG_CMD_GET      0xFF010006u
#define DC_IOCFG_CMD_GPIO_FUNC 0xFF010007u

/* Record of the pad requests. */
typedef struct dc_iocfg_req {
    uint32_t pin;
    uint32_t value;
} dc_iocfg_req;

VARDA_END_DECLS

#endif
