/* Host stand-in for <linux/init.h>: no init or exit sections. */
#ifndef KAPI_LINUX_INIT_H
#define KAPI_LINUX_INIT_H
#define __init
#define __exit
#endif
