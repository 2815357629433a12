/* Host stand-in for <linux/numa.h>. */
#ifndef KAPI_LINUX_NUMA_H
#define KAPI_LINUX_NUMA_H

#define NUMA_NO_NODE	(-1)

#endif
