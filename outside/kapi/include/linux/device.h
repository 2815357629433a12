/* Host stand-in for device classes and nodes (recorded, kapi_test.h). */
#ifndef KAPI_LINUX_DEVICE_H
#define KAPI_LINUX_DEVICE_H

#include <linux/types.h>

/* These types stay incomplete, so callers only pass their pointers along. */
struct module;
struct class;
struct device;

#ifdef __cplusplus
extern "C" {
#endif
struct class *class_create(struct module *owner, const char *name);
void class_destroy(struct class *cls);
/* The node name is formatted printf-style from fmt and the arguments after it, which the compiler
   checks. */
struct device *device_create(struct class *cls, struct device *parent,
			     u32 devt, void *drvdata, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
void device_destroy(struct class *cls, u32 devt);
#ifdef __cplusplus
}
#endif

#endif
