/* Host stand-in: symbols are plain globals. */
#ifndef KAPI_LINUX_EXPORT_H
#define KAPI_LINUX_EXPORT_H
#define EXPORT_SYMBOL(sym)
#define EXPORT_SYMBOL_GPL(sym)
#endif
