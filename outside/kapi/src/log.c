/* Captured printk: one record a call, level prefix taken off. */
#include <linux/printk.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kapi_internal.h"

/* One record per printk call: the level character and the heap text vasprintf produced. The record
   owns that text until kapi_log_clear frees it. */
struct line {
	char level;
	char *text;
};

/* Records are pushed and cleared under kapi_mu, in call order. */
static struct kapi_vec lines = { .elem = sizeof(struct line) };
/* Buffer returned by kapi_log_all. Each call frees it and builds a new one, so a pointer from an
   earlier call is no longer valid. */
static char *joined;

int printk(const char *fmt, ...)
{
	/* Level used when the format has no KERN_SOH prefix. */
	char level = '4';
	struct line *l;
	va_list ap;
	char *text;
	int n;

	/* Requiring fmt[1] keeps a lone SOH from consuming the terminator. For example, "\0013text" is
	   logged as level '3' with text "text". */
	if (fmt[0] == KERN_SOH[0] && fmt[1]) {
		level = fmt[1];
		fmt += 2;
	}
	va_start(ap, fmt);
	/* n excludes the terminator and becomes printk's return value. */
	n = vasprintf(&text, fmt, ap);
	va_end(ap);
	if (n < 0)
		abort();
	if (getenv("KAPI_PRINTK_ECHO"))
		fprintf(stderr, "<%c>%s", level, text);
	pthread_mutex_lock(&kapi_mu);
	l = kapi_vec_push(&lines);
	l->level = level;
	l->text = text;
	pthread_mutex_unlock(&kapi_mu);
	return n;
}

size_t kapi_log_count(void)
{
	return lines.len;
}

const char *kapi_log_text(size_t i)
{
	/* An index past the end gives an empty string rather than NULL, so callers can pass the result
	   straight to strlen or stpcpy. */
	return i < lines.len ? ((struct line *)lines.data)[i].text : "";
}

char kapi_log_level(size_t i)
{
	return i < lines.len ? ((struct line *)lines.data)[i].level : 0;
}

/* Under the lock: a kernel thread may print while a test reads. */
const char *kapi_log_all(void)
{
	/* The total length starts at 1 for the terminating NUL of the joined text. */
	size_t i, len = 1;
	char *p;

	pthread_mutex_lock(&kapi_mu);
	for (i = 0; i < lines.len; i++)
		len += strlen(kapi_log_text(i));
	free(joined);
	joined = malloc(len);
	if (!joined)
		abort();
	p = joined;
	for (i = 0; i < lines.len; i++)
		p = stpcpy(p, kapi_log_text(i));
	*p = '\0';
	pthread_mutex_unlock(&kapi_mu);
	return joined;
}

void kapi_log_clear(void)
{
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	/* The vector holds only the pointers, so each text is freed before the vector is emptied. */
	for (i = 0; i < lines.len; i++)
		free(((struct line *)lines.data)[i].text);
	kapi_vec_clear(&lines);
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_log_reset(void)
{
	kapi_log_clear();
}
