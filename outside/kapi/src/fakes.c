/*
 * Recording fakes of the outside kernel modules that morvat calls, the
 * device-tree table behind the vintaro readers and kernel symbols by name.
 */
#include <linux/errno.h>
#include <linux/module.h>

#include <kessle.h>
#include <quopra.h>
#include <sattoq.h>
#include <serdes_vexo.h>
#include <tirvok.h>
#include <ulmero.h>
#include <vintaro.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kapi_internal.h"

/* ---- what each fake answers ---- */
struct fake_cfg {
	/* Names longer than 47 characters are cut. */
	char name[48];
	/* The value the fake returns; a fake with no configuration returns 0. */
	long result;
	/* Output is stored through the fake's output pointer only when this is set. */
	int has_out;
	uint64_t out;
};

static struct kapi_vec cfgs = { .elem = sizeof(struct fake_cfg) };
/* Every call to a fake, in order, with its arguments widened to 64 bits. */
static struct kapi_vec calls = { .elem = sizeof(struct kapi_call) };
static nb_i2c_seek_fn seek_hook;

/* Matches the exact name. With create set, an unknown name gets a zeroed entry, so a fake given
   only an output still returns 0. */
static struct fake_cfg *cfg_of(const char *name, int create)
{
	struct fake_cfg *c = cfgs.data;
	size_t i;

	for (i = 0; i < cfgs.len; i++)
		if (strcmp(c[i].name, name) == 0)
			return &c[i];
	if (!create)
		return NULL;
	c = kapi_vec_push(&cfgs);
	snprintf(c->name, sizeof(c->name), "%s", name);
	return c;
}

void kapi_fake_result(const char *name, long result)
{
	pthread_mutex_lock(&kapi_mu);
	cfg_of(name, 1)->result = result;
	pthread_mutex_unlock(&kapi_mu);
}

/* CALL_OUT's cast cuts the value to the width of the output's type, for example to 16 bits for an
   MDIO read. */
void kapi_fake_out(const char *name, uint64_t value)
{
	struct fake_cfg *c;

	pthread_mutex_lock(&kapi_mu);
	c = cfg_of(name, 1);
	c->has_out = 1;
	c->out = value;
	pthread_mutex_unlock(&kapi_mu);
}

/* Records the call; returns the configured result and output. */
static long record(const char *name, int *has_out, uint64_t *out, int argc, ...)
{
	struct kapi_call *call;
	struct fake_cfg *c;
	long result = 0;
	va_list ap;
	int i;

	pthread_mutex_lock(&kapi_mu);
	call = kapi_vec_push(&calls);
	snprintf(call->name, sizeof(call->name), "%s", name);
	call->argc = argc;
	va_start(ap, argc);
	/* Only the first KAPI_CALL_ARGS arguments are kept, but argc records how many were passed.
	   Each argument must arrive as a 64-bit value for va_arg to read it, which A and P ensure. */
	for (i = 0; i < argc && i < KAPI_CALL_ARGS; i++)
		call->args[i] = va_arg(ap, uint64_t);
	va_end(ap);
	/* Looks up without creating, so recording a call never adds a configuration. */
	c = cfg_of(name, 0);
	*has_out = c && c->has_out;
	*out = c ? c->out : 0;
	if (c)
		result = c->result;
	pthread_mutex_unlock(&kapi_mu);
	return result;
}

/* A and P make each argument a uint64_t to match record's va_arg. P goes through uintptr_t so that
   a pointer becomes an integer. */
#define A(x) ((uint64_t)(x))
#define P(x) ((uint64_t)(uintptr_t)(x))

/* A call with no output. */
#define CALL(name, argc, ...) ({					\
	int has_out_;							\
	uint64_t out_;							\
	record(name, &has_out_, &out_, argc, __VA_ARGS__);		\
})

/* A call that stores the configured output through `ptr` when set. */
#define CALL_OUT(name, ptr, argc, ...) ({				\
	int has_out_;							\
	uint64_t out_;							\
	long r_ = record(name, &has_out_, &out_, argc, __VA_ARGS__);	\
	if (has_out_ && (ptr))						\
		*(ptr) = (__typeof__(*(ptr)))out_;			\
	r_;								\
})

size_t kapi_call_count(void)
{
	return calls.len;
}

/* A copy taken under the lock; an index past the end gives a zeroed record. */
struct kapi_call kapi_call_at(size_t i)
{
	struct kapi_call c;

	memset(&c, 0, sizeof(c));

	pthread_mutex_lock(&kapi_mu);
	if (i < calls.len)
		c = ((struct kapi_call *)calls.data)[i];
	pthread_mutex_unlock(&kapi_mu);
	return c;
}

void kapi_calls_clear(void)
{
	pthread_mutex_lock(&kapi_mu);
	kapi_vec_clear(&calls);
	pthread_mutex_unlock(&kapi_mu);
}

/* Counts exact-name matches among the calls recorded since the last clear or reset. */
size_t kapi_calls_of(const char *name)
{
	size_t i, n = 0;

	pthread_mutex_lock(&kapi_mu);
	for (i = 0; i < calls.len; i++)
		if (strcmp(((struct kapi_call *)calls.data)[i].name, name) == 0)
			n++;
	pthread_mutex_unlock(&kapi_mu);
	return n;
}

/* The function last passed to nb_iof_i2c_register_seek_func, or null after a reset. */
kapi_seek_fn kapi_seek_hook(void)
{
	return (kapi_seek_fn)seek_hook;
}

/* ---- quopra ---- */
int nb_iof_cpu_mdio_read(u32 bus, u32 phy, u32 reg, u16 *val)
{
	/* The configured output goes through val, and the pointer itself is recorded as the fourth
	   argument. */
	return CALL_OUT("nb_iof_cpu_mdio_read", val, 4, A(bus), A(phy), A(reg), P(val));
}

int nb_iof_cpu_mdio_write(u32 bus, u32 phy, u32 reg, u16 val)
{
	return CALL("nb_iof_cpu_mdio_write", 4, A(bus), A(phy), A(reg), A(val));
}

int nb_iof_gpio_level_get(u32 gpio, u32 *level)
{
	return CALL_OUT("nb_iof_gpio_level_get", level, 2, A(gpio), P(level));
}

int nb_iof_gpio_level_set(u32 gpio, u32 level)
{
	return CALL("nb_iof_gpio_level_set", 2, A(gpio), A(level));
}

int nb_iof_gpio_config(u32 gpio, u32 arg, u32 func)
{
	return CALL("nb_iof_gpio_config", 3, A(gpio), A(arg), A(func));
}

int nb_iof_timer_get_base_64bit(u32 timer, u64 *base)
{
	return CALL_OUT("nb_iof_timer_get_base_64bit", base, 2, A(timer), P(base));
}

u32 nb_iof_timer_get_freq(void)
{
	/* The configured result is the frequency. With argc 0 nothing is recorded, so A(0) only fills
	   the macro's variable part. */
	return (u32)CALL("nb_iof_timer_get_freq", 0, A(0));
}

int nb_iof_i2c_config(struct i2c_channel_cfg *cfg)
{
	/* the record's own words, so tests see what was handed over */
	return CALL("nb_iof_i2c_config", 6, P(cfg), A(cfg->channel),
		    A(cfg->mode), A(cfg->speed_khz), A(cfg->high_pct),
		    A(cfg->low_pct));
}

int nb_iof_i2c_read(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len)
{
	/* Nothing is written into buf; the fake only records the call. */
	return CALL("nb_iof_i2c_read", 5, A(channel), A(dev_id), A(offset), P(buf), A(len));
}

int nb_iof_i2c_write(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len)
{
	return CALL("nb_iof_i2c_write", 5, A(channel), A(dev_id), A(offset), P(buf), A(len));
}

int nb_iof_i2c_write_read(u32 channel, u32 dev_id, u8 *wbuf, u32 wlen,
			  u8 *rbuf, u32 rlen)
{
	return CALL("nb_iof_i2c_write_read", 6, A(channel), A(dev_id), P(wbuf),
		    A(wlen), P(rbuf), A(rlen));
}

int nb_iof_i2c_register_seek_func(nb_i2c_seek_fn fn)
{
	/* The hook is kept even when the configured result reports a failure. */
	seek_hook = fn;
	return CALL("nb_iof_i2c_register_seek_func", 1, P(fn));
}

int nb_iof_spi_config(void *cfg)
{
	return CALL("nb_iof_spi_config", 1, P(cfg));
}

int nb_iof_spi_write(u32 channel, u32 cs, u8 *buf, u32 len)
{
	return CALL("nb_iof_spi_write", 4, A(channel), A(cs), P(buf), A(len));
}

int nb_iof_spi_read(u32 channel, u32 cs, u8 *buf, u32 len)
{
	return CALL("nb_iof_spi_read", 4, A(channel), A(cs), P(buf), A(len));
}

/* ---- sattoq ---- */
int nb_get_cpu_tsensor_temperature(u32 sensor, s32 *temp)
{
	return CALL_OUT("nb_get_cpu_tsensor_temperature", temp, 2, A(sensor), P(temp));
}

int nb_get_cpu_dieid(u32 *buf, u32 len)
{
	return CALL("nb_get_cpu_dieid", 2, P(buf), A(len));
}

int nb_get_norflash_erase_count(u32 chip, u32 start, u32 count, u32 *max,
				u32 *min, u32 *avg)
{
	return CALL("nb_get_norflash_erase_count", 6, A(chip), A(start), A(count),
		    P(max), P(min), P(avg));
}

int nb_get_norflash_error_count(u32 chip, u32 *erase_err, u32 *write_err,
				u32 *read_err)
{
	return CALL("nb_get_norflash_error_count", 4, A(chip), P(erase_err),
		    P(write_err), P(read_err));
}

int nb_get_norflash_chip_info(void *info)
{
	return CALL("nb_get_norflash_chip_info", 1, P(info));
}

/* ---- tirvok ---- */
int nb_pcie_probe(u32 vendor, u32 device, u32 pcie)
{
	return CALL("nb_pcie_probe", 3, A(vendor), A(device), A(pcie));
}

int nb_pci_config_read32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 *val)
{
	return CALL_OUT("nb_pci_config_read32", val, 6, A(bus), A(devfn), A(a),
			A(b), A(c), P(val));
}

int nb_pci_config_write32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 val)
{
	return CALL("nb_pci_config_write32", 6, A(bus), A(devfn), A(a), A(b),
		    A(c), A(val));
}

int nb_pci_get_device_bar(u32 domain, u32 bus, u32 dev, u32 fn, u32 bar,
			  u64 *base, u64 *len)
{
	/* The base comes from the configuration under the function's own name, and the length from a
	   second entry. Example: outputs 0x1000 for "nb_pci_get_device_bar" and 0x100 for
	   "nb_pci_get_device_bar.len" give base 0x1000 and length 0x100. */
	long r = CALL_OUT("nb_pci_get_device_bar", base, 7, A(domain), A(bus),
			  A(dev), A(fn), A(bar), P(base), P(len));

	struct fake_cfg *c;

	/* the length is configured under "nb_pci_get_device_bar.len" */
	pthread_mutex_lock(&kapi_mu);
	/* Reading the .len entry records no call, so each call to the function counts once. */
	c = cfg_of("nb_pci_get_device_bar.len", 0);
	if (c && c->has_out && len)
		*len = c->out;
	pthread_mutex_unlock(&kapi_mu);
	return r;
}

/* ---- serdes-vexo ---- */
#define SERDES_FAKE(op)							\
	int vexo_serdes_##op(u32 macro, u32 lane, void *param)		\
	{								\
		return CALL("vexo_serdes_" #op, 3, A(macro), A(lane), P(param)); \
	}
/* Expands one recording fake for each operation that VEXO_SERDES_LANE_OPS names, each taking
   macro, lane and a parameter pointer. */
VEXO_SERDES_LANE_OPS(SERDES_FAKE)

int vexo_serdes_read_reg(u32 macro, u32 lane, u32 addr, u32 *val)
{
	return CALL_OUT("vexo_serdes_read_reg", val, 4, A(macro), A(lane), A(addr), P(val));
}

int vexo_serdes_write_reg(u32 macro, u32 lane, u32 addr, u32 val)
{
	return CALL("vexo_serdes_write_reg", 4, A(macro), A(lane), A(addr), A(val));
}

/* ---- ulmero ---- */
int dtap_read(u32 a, u32 b, u32 c, u32 d, u32 *val)
{
	return CALL_OUT("dtap_read", val, 5, A(a), A(b), A(c), A(d), P(val));
}

int dtap_write(u32 a, u32 b, u32 c, u32 d, u32 val)
{
	return CALL("dtap_write", 5, A(a), A(b), A(c), A(d), A(val));
}

/* ---- kessle ---- */
int bsp_get_cpu_irq(u32 irq, u32 *cpu_irq)
{
	return CALL_OUT("bsp_get_cpu_irq", cpu_irq, 2, A(irq), P(cpu_irq));
}

/* ---- vintaro: a table of node, property and words ---- */
struct dt_prop {
	char node[64];
	char prop[64];
	size_t n;
	/* Holds up to 8 words, as kapi_dt_set keeps no more. */
	uint32_t words[8];
};

static struct kapi_vec dt = { .elem = sizeof(struct dt_prop) };

void kapi_dt_set(const char *node, const char *prop, const uint32_t *words,
		 size_t n)
{
	struct dt_prop *p = dt.data;
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	/* Setting a node and property again replaces its words instead of adding a second entry. */
	for (i = 0; i < dt.len; i++)
		if (!strcmp(p[i].node, node) && !strcmp(p[i].prop, prop))
			break;
	p = i < dt.len ? &p[i] : kapi_vec_push(&dt);
	snprintf(p->node, sizeof(p->node), "%s", node);
	snprintf(p->prop, sizeof(p->prop), "%s", prop);
	/* Example: n = 10 stores 8 words, so a later read of 9 or 10 words fails with -EINVAL. */
	p->n = n < 8 ? n : 8;
	memcpy(p->words, words, p->n * sizeof(uint32_t));
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_dt_set_u32(const char *node, const char *prop, uint32_t value)
{
	kapi_dt_set(node, prop, &value, 1);
}

void kapi_dt_clear(void)
{
	pthread_mutex_lock(&kapi_mu);
	kapi_vec_clear(&dt);
	pthread_mutex_unlock(&kapi_mu);
}

int dts_read_u32_array(const char *node, const char *prop, u32 *vals, u32 n)
{
	struct dt_prop *p = dt.data;
	int ret = -EINVAL;
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	for (i = 0; i < dt.len; i++) {
		if (strcmp(p[i].node, node) || strcmp(p[i].prop, prop))
			continue;
		/* A read that asks for more words than are stored fails and leaves vals untouched; one
		   that asks for fewer gets the first n. Example: 3 stored words satisfy n = 1 and n = 3
		   but not n = 4. */
		if (p[i].n >= n) {
			memcpy(vals, p[i].words, n * sizeof(u32));
			ret = 0;
		}
		break;
	}
	pthread_mutex_unlock(&kapi_mu);
	return ret;
}

int dts_read_u32(const char *node, const char *prop, u32 *val)
{
	/* Reads the first word of any property that holds at least one word. */
	return dts_read_u32_array(node, prop, val, 1);
}

/* ---- symbols by name ---- */
struct symbol {
	char name[64];
	void *addr;
	int refs;
};

static struct kapi_vec symbols = { .elem = sizeof(struct symbol) };

static struct symbol *symbol_of(const char *name)
{
	struct symbol *s = symbols.data;
	size_t i;

	for (i = 0; i < symbols.len; i++)
		if (strcmp(s[i].name, name) == 0)
			return &s[i];
	return NULL;
}

/* Providing a name again replaces its address and keeps its reference count. */
void kapi_symbol_provide(const char *name, void *addr)
{
	struct symbol *s = symbol_of(name);

	if (!s) {
		s = kapi_vec_push(&symbols);
		snprintf(s->name, sizeof(s->name), "%s", name);
	}
	s->addr = addr;
}

int kapi_symbol_refs(const char *name)
{
	struct symbol *s = symbol_of(name);

	return s ? s->refs : 0;
}

/* A name that was not provided, or was provided with a null address, gives null and takes no
   reference. */
void *__symbol_get(const char *name)
{
	struct symbol *s = symbol_of(name);

	if (!s || !s->addr)
		return NULL;
	s->refs++;
	return s->addr;
}

void __symbol_put(const char *name)
{
	struct symbol *s = symbol_of(name);

	/* A put with no reference is reported, and the count stays at 0 instead of going negative. */
	if (!s || s->refs <= 0) {
		kapi_violation("__symbol_put(%s) without a reference", name);
		return;
	}
	s->refs--;
}

/* Configurations, calls, the device-tree table and symbols are cleared together, so reference
   counts start at 0 again. */
void kapi_fakes_reset(void)
{
	pthread_mutex_lock(&kapi_mu);
	kapi_vec_clear(&cfgs);
	kapi_vec_clear(&calls);
	kapi_vec_clear(&dt);
	kapi_vec_clear(&symbols);
	seek_hook = NULL;
	pthread_mutex_unlock(&kapi_mu);
}
