/* Violations, one-shot failures, spinlocks and the reset of everything. */
#include <linux/spinlock.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kapi_internal.h"

pthread_mutex_t kapi_mu = PTHREAD_MUTEX_INITIALIZER;

static size_t violations;
static char last_violation[256];
static char failing_ops[8][32];
/* Kept per thread, so a lock held by one thread does not make another thread's spinlock look
   nested. */
static _Thread_local int locks_held;

void *kapi_vec_push(struct kapi_vec *v)
{
	if (v->len == v->cap) {
		/* Capacity doubles from 16, and an allocation failure aborts instead of returning null.
		   Each new record is zeroed. A pointer it returns stays valid only until the next push,
		   which may move the array. */
		size_t cap = v->cap ? v->cap * 2 : 16;
		void *data = realloc(v->data, cap * v->elem);

		if (!data)
			abort();
		v->data = data;
		v->cap = cap;
	}
	return memset((char *)v->data + v->len++ * v->elem, 0, v->elem);
}

void kapi_vec_clear(struct kapi_vec *v)
{
	free(v->data);
	v->data = NULL;
	v->len = v->cap = 0;
}

void kapi_violation(const char *fmt, ...)
{
	va_list ap;

	pthread_mutex_lock(&kapi_mu);
	violations++;
	va_start(ap, fmt);
	vsnprintf(last_violation, sizeof(last_violation), fmt, ap);
	va_end(ap);
	pthread_mutex_unlock(&kapi_mu);
}

size_t kapi_violations(void)
{
	return violations;
}

const char *kapi_last_violation(void)
{
	return last_violation;
}

void kapi_fail_next(const char *op)
{
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	/* At most 8 failures can be pending: a ninth request is dropped, and names longer than 31
	   characters are cut. */
	for (i = 0; i < 8; i++) {
		if (!failing_ops[i][0]) {
			snprintf(failing_ops[i], sizeof(failing_ops[i]), "%s", op);
			break;
		}
	}
	pthread_mutex_unlock(&kapi_mu);
}

int kapi_take_failure(const char *op)
{
	int hit = 0;
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	/* Clears only the first matching slot, so a name queued twice fails twice. */
	for (i = 0; i < 8 && !hit; i++) {
		if (strcmp(failing_ops[i], op) == 0) {
			failing_ops[i][0] = '\0';
			hit = 1;
		}
	}
	pthread_mutex_unlock(&kapi_mu);
	return hit;
}

int kapi_locks_held(void)
{
	return locks_held;
}

void kapi_spin_lock_init(spinlock_t *lock)
{
	if (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
		kapi_violation("spinlock initialised while held");
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

void kapi_spin_lock_irqsave(spinlock_t *lock, unsigned long *flags)
{
	/* Holding any spinlock while taking another is reported, even when the two locks differ, and
	   the lock is still taken. */
	if (locks_held)
		kapi_violation("spinlock taken while holding one");
	while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE))
		;
	/* A fixed token stands for the saved flags, so unlock can see flags that did not come from
	   irqsave. */
	locks_held++;
	*flags = 0x1234;
}

void kapi_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	if (!locks_held || !__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
		kapi_violation("spinlock released while not held");
	if (flags != 0x1234)
		kapi_violation("irq flags not those saved");
	locks_held--;
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

void kapi_reset(void)
{
	/* Kernel threads are stopped first, so none of them uses a record while it is being reset. */
	kapi_kthread_reset();
	kapi_phys_reset();
	kapi_user_reset();
	kapi_log_reset();
	kapi_registry_reset();
	kapi_fakes_reset();
	kapi_pci_reset();
	kapi_clock_reset();
	kapi_fs_read_only(NULL);
	pthread_mutex_lock(&kapi_mu);
	violations = 0;
	last_violation[0] = '\0';
	memset(failing_ops, 0, sizeof(failing_ops));
	pthread_mutex_unlock(&kapi_mu);
}
