/* Device classes: what every indexed class shares.
 *
 * A device is created in a class slot from a dc_dev_cfg: the driver's install
 * function allocates an object whose first members are the class's operation
 * slots, and the class hands param to the object's init.  A host program may
 * write a driver of its own by filling the same slots. */
#ifndef VARDA_DEVCLASS_H
#define VARDA_DEVCLASS_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Stores a new, zero-filled driver object through obj; 0 or a code. */
typedef dc_errcode (*dc_dev_install_fn)(void **obj);

/* Read by the class only during dc_new_<class>. */
typedef struct dc_dev_cfg {
    dc_dev_install_fn install;
    const void *param; /* the driver's init data, handed to init unchanged */
} dc_dev_cfg;

/* The four slots that begin every device object, for the object type
 * `struct tag`: init is optional, destroy mandatory (it frees the object). */
#define DC_DEV_COMMON_SLOTS(tag)                                \
    dc_errcode (*init)(struct tag *obj, const void *param);     \
    dc_errcode (*destroy)(struct tag *obj);                     \
    dc_errcode (*self_test)(struct tag *obj);                   \
    dc_errcode (*show)(struct tag *obj);

VARDA_END_DECLS

#endif
