/* Host stand-in for <linux/compiler.h>. */
#ifndef KAPI_LINUX_COMPILER_H
#define KAPI_LINUX_COMPILER_H

/* Reading through a volatile pointer forces one real load per use. */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

#endif
