/*
 * Host stand-in for <linux/module.h>: module information is dropped, init
 * and exit are called by the tests, and symbol lookup by name finds what a
 * test provides (kapi_symbol_provide).
 */
#ifndef KAPI_LINUX_MODULE_H
#define KAPI_LINUX_MODULE_H

#include <linux/export.h>
#include <linux/init.h>
#include <linux/moduleparam.h>
#include <linux/types.h>

struct module;
#define THIS_MODULE ((struct module *)0)

#define MODULE_LICENSE(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_AUTHOR(x)
#define MODULE_SOFTDEP(x)
#define module_init(fn)
#define module_exit(fn)

#ifdef __cplusplus
extern "C" {
#endif
void *__symbol_get(const char *name);
void __symbol_put(const char *name);
#ifdef __cplusplus
}
#endif

#endif
