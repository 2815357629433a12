/*
 * Host stand-in for spinlocks: real mutual exclusion between threads, and a
 * per-thread count of locks held, so that device accesses record whether
 * they were made under a lock.
 */
#ifndef KAPI_LINUX_SPINLOCK_H
#define KAPI_LINUX_SPINLOCK_H

#include <linux/types.h>

typedef struct {
	int locked;
} spinlock_t;

#define DEFINE_SPINLOCK(x) spinlock_t x = { 0 }

#ifdef __cplusplus
extern "C" {
#endif
void kapi_spin_lock_init(spinlock_t *lock);
void kapi_spin_lock_irqsave(spinlock_t *lock, unsigned long *flags);
void kapi_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
#ifdef __cplusplus
}
#endif

#define spin_lock_init(l)		kapi_spin_lock_init(l)
#define spin_lock_irqsave(l, f)		kapi_spin_lock_irqsave(l, &(f))
#define spin_unlock_irqrestore(l, f)	kapi_spin_unlock_irqrestore(l, f)

#endif
