/* Host stand-in for the memory barriers. */
#ifndef KAPI_ASM_BARRIER_H
#define KAPI_ASM_BARRIER_H
#define mb()	__sync_synchronize()
#define rmb()	__sync_synchronize()
#define wmb()	__sync_synchronize()
#endif
