/* Host stand-in: the kernel's device-number layout. */
#ifndef KAPI_LINUX_KDEV_T_H
#define KAPI_LINUX_KDEV_T_H
#define MINORBITS	20
#define MKDEV(ma, mi)	(((ma) << MINORBITS) | (mi))
#define MAJOR(dev)	((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev)	((unsigned int)((dev) & ((1U << MINORBITS) - 1)))
#endif
