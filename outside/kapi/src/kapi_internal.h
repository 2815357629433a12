/* Shared state of the kernel-API stand-in. */
#ifndef KAPI_INTERNAL_H
#define KAPI_INTERNAL_H

#include <pthread.h>
#include <stdbool.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kapi_test.h"

/* One lock for all of the stand-in's records. */
extern pthread_mutex_t kapi_mu;

void kapi_violation(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kapi_locks_held(void);
/* One-shot failure set by kapi_fail_next; consumes it. */
int kapi_take_failure(const char *op);

void kapi_phys_reset(void);
void kapi_user_reset(void);
void kapi_log_reset(void);
void kapi_registry_reset(void);
void kapi_fakes_reset(void);
void kapi_pci_reset(void);
void kapi_clock_reset(void);
void kapi_kthread_reset(void);
/* msleep inside a kernel thread: true when it waited for the clock. */
bool kapi_kthread_sleep(uint64_t ns);
void kapi_kthread_clock_moved(void);

/* A growable array of fixed-size records. */
struct kapi_vec {
	void *data;
	size_t len, cap, elem;
};
void *kapi_vec_push(struct kapi_vec *v);
void kapi_vec_clear(struct kapi_vec *v);

#endif
