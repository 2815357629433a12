/*
 * Kernel threads as real threads (contract in <linux/kthread.h>): task
 * references, stops, and msleep inside a thread waiting for the virtual
 * clock, so that a test steps a polling thread one sleep at a time.
 */
#include <linux/errno.h>
#include <linux/kthread.h>
#include <linux/sched/task.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kapi_internal.h"

struct task_struct {
	char comm[16];		/* as the kernel's: a longer name is cut */
	int (*fn)(void *data);
	void *data;
	pthread_t thread;
	int refs;		/* the running thread's own, and held ones */
	bool woken, should_stop, ended, freed, joined;
	bool asleep;		/* in msleep until the clock reaches wake_at */
	uint64_t wake_at;
	int result;
	struct task_struct *next;
};

/* Every change of a task's state is broadcast on kt_cond. */
static pthread_mutex_t kt_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t kt_cond = PTHREAD_COND_INITIALIZER;
static struct task_struct *tasks;	/* kept, freed or not, until a reset */
static int sleepers;
static _Thread_local struct task_struct *current_task;

/* kt_mu held; the violation to report once it is released, or null. */
static const char *drop_ref(struct task_struct *t)
{
	if (t->refs == 0)
		return "put_task_struct on a task without a reference";
	if (--t->refs == 0)
		t->freed = true;
	return NULL;
}

static void *run(void *arg)
{
	struct task_struct *t = arg;
	const char *bad;
	bool go;
	int rc = -EINTR;

	current_task = t;
	pthread_mutex_lock(&kt_mu);
	while (!t->woken && !t->should_stop)
		pthread_cond_wait(&kt_cond, &kt_mu);
	/* as the kernel does: a thread stopped before it ran never runs */
	go = !t->should_stop;
	pthread_mutex_unlock(&kt_mu);
	if (go)
		rc = t->fn(t->data);
	pthread_mutex_lock(&kt_mu);
	t->result = rc;
	t->ended = true;
	bad = drop_ref(t);
	pthread_cond_broadcast(&kt_cond);
	pthread_mutex_unlock(&kt_mu);
	if (bad)
		kapi_violation("%s (%s)", bad, t->comm);
	return NULL;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data),
					   void *data, int node,
					   const char *namefmt, ...)
{
	struct task_struct *t;
	va_list ap;

	if (kapi_take_failure("kthread_create"))
		return ERR_PTR(-ENOMEM);
	t = calloc(1, sizeof(*t));
	if (!t)
		abort();
	va_start(ap, namefmt);
	vsnprintf(t->comm, sizeof(t->comm), namefmt, ap);
	va_end(ap);
	t->fn = threadfn;
	t->data = data;
	t->refs = 1;
	pthread_mutex_lock(&kt_mu);
	t->next = tasks;
	tasks = t;
	pthread_mutex_unlock(&kt_mu);
	if (pthread_create(&t->thread, NULL, run, t))
		abort();
	return t;
}

/* A task the caller names: one of ours and not yet freed. */
static bool usable(struct task_struct *t, const char *what)
{
	struct task_struct *k;

	for (k = tasks; k && k != t; k = k->next)
		;
	if (k && !k->freed)
		return true;
	pthread_mutex_unlock(&kt_mu);
	kapi_violation("%s on a %s task", what, k ? "freed" : "unknown");
	pthread_mutex_lock(&kt_mu);
	return false;
}

int wake_up_process(struct task_struct *p)
{
	int woke = 0;

	pthread_mutex_lock(&kt_mu);
	if (usable(p, "wake_up_process") && !p->woken) {
		p->woken = true;
		woke = 1;
		pthread_cond_broadcast(&kt_cond);
	}
	pthread_mutex_unlock(&kt_mu);
	return woke;
}

bool kthread_should_stop(void)
{
	bool stop;

	if (!current_task)
		return false;
	pthread_mutex_lock(&kt_mu);
	stop = current_task->should_stop;
	pthread_mutex_unlock(&kt_mu);
	return stop;
}

int kthread_stop(struct task_struct *k)
{
	const char *bad;
	bool join;
	int rc;

	pthread_mutex_lock(&kt_mu);
	if (!usable(k, "kthread_stop")) {
		pthread_mutex_unlock(&kt_mu);
		return -EINTR;
	}
	k->refs++;		/* held across the wait, as the kernel does */
	k->should_stop = true;
	pthread_cond_broadcast(&kt_cond);
	while (!k->ended)
		pthread_cond_wait(&kt_cond, &kt_mu);
	rc = k->result;
	join = !k->joined;
	k->joined = true;
	bad = drop_ref(k);
	pthread_mutex_unlock(&kt_mu);
	if (join)
		pthread_join(k->thread, NULL);
	if (bad)
		kapi_violation("%s (%s)", bad, k->comm);
	return rc;
}

struct task_struct *kapi_get_task_struct(struct task_struct *t)
{
	pthread_mutex_lock(&kt_mu);
	if (usable(t, "get_task_struct"))
		t->refs++;
	pthread_mutex_unlock(&kt_mu);
	return t;
}

void kapi_put_task_struct(struct task_struct *t)
{
	const char *bad = NULL;

	pthread_mutex_lock(&kt_mu);
	if (usable(t, "put_task_struct"))
		bad = drop_ref(t);
	pthread_mutex_unlock(&kt_mu);
	if (bad)
		kapi_violation("%s (%s)", bad, t->comm);
}

bool kapi_kthread_sleep(uint64_t ns)
{
	struct task_struct *t = current_task;

	if (!t)
		return false;
	pthread_mutex_lock(&kt_mu);
	t->wake_at = kapi_clock_ns() + ns;
	t->asleep = true;
	__atomic_add_fetch(&sleepers, 1, __ATOMIC_RELAXED);
	pthread_cond_broadcast(&kt_cond);
	while (kapi_clock_ns() < t->wake_at && !t->should_stop)
		pthread_cond_wait(&kt_cond, &kt_mu);
	t->asleep = false;
	__atomic_sub_fetch(&sleepers, 1, __ATOMIC_RELAXED);
	pthread_cond_broadcast(&kt_cond);
	pthread_mutex_unlock(&kt_mu);
	return true;
}

void kapi_kthread_clock_moved(void)
{
	if (!__atomic_load_n(&sleepers, __ATOMIC_RELAXED))
		return;
	pthread_mutex_lock(&kt_mu);
	pthread_cond_broadcast(&kt_cond);
	pthread_mutex_unlock(&kt_mu);
}

/* kt_mu held: the newest task of that name (cut as its comm is). */
static struct task_struct *named(const char *name)
{
	struct task_struct *t;

	for (t = tasks; t; t = t->next)
		if (strncmp(t->comm, name, sizeof(t->comm) - 1) == 0)
			return t;
	return NULL;
}

/* kt_mu held: KAPI_KTHREAD_* of a task that waits for nothing but the
 * test, or -1 while it still runs. */
static int idle_state(const struct task_struct *t)
{
	if (t->ended)
		return KAPI_KTHREAD_ENDED;
	if (!t->woken && !t->should_stop)
		return KAPI_KTHREAD_NOT_WOKEN;
	if (t->asleep && !t->should_stop && kapi_clock_ns() < t->wake_at)
		return KAPI_KTHREAD_ASLEEP;
	return -1;
}

int kapi_kthread_settle(const char *name)
{
	struct task_struct *t;
	struct timespec until;
	int state = KAPI_KTHREAD_NONE;

	clock_gettime(CLOCK_REALTIME, &until);
	until.tv_sec += 60;	/* a thread that never settles fails the test */
	pthread_mutex_lock(&kt_mu);
	t = named(name);
	while (t && (state = idle_state(t)) < 0)
		if (pthread_cond_timedwait(&kt_cond, &kt_mu, &until)) {
			state = KAPI_KTHREAD_BUSY;
			break;
		}
	pthread_mutex_unlock(&kt_mu);
	if (state == KAPI_KTHREAD_BUSY)
		kapi_violation("kernel thread %s did not settle", name);
	return state;
}

size_t kapi_kthreads_running(void)
{
	struct task_struct *t;
	size_t n = 0;

	pthread_mutex_lock(&kt_mu);
	for (t = tasks; t; t = t->next)
		n += !t->ended;
	pthread_mutex_unlock(&kt_mu);
	return n;
}

int kapi_kthread_freed(const char *name)
{
	struct task_struct *t;
	int freed = -1;

	pthread_mutex_lock(&kt_mu);
	t = named(name);
	if (t)
		freed = t->freed;
	pthread_mutex_unlock(&kt_mu);
	return freed;
}

/* Threads still running are stopped (their sleeps end), then every task
 * is released. */
void kapi_kthread_reset(void)
{
	struct task_struct *t, *next;

	pthread_mutex_lock(&kt_mu);
	for (t = tasks; t; t = t->next)
		t->should_stop = true;
	pthread_cond_broadcast(&kt_cond);
	for (t = tasks; t; t = t->next)
		while (!t->ended)
			pthread_cond_wait(&kt_cond, &kt_mu);
	t = tasks;
	tasks = NULL;
	pthread_mutex_unlock(&kt_mu);
	for (; t; t = next) {
		next = t->next;
		if (!t->joined)
			pthread_join(t->thread, NULL);
		free(t);
	}
}
