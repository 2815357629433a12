/* The diag ping: a counted series of test frames sent through a pluggable
 * protocol on one task and answered frames counted on a second.  The
 * built-in protocol "perf" broadcasts raw Ethernet frames of EtherType
 * 0xDDDD on a named interface. */
#ifndef VARDA_DIAG_PING_H
#define VARDA_DIAG_PING_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DIAG_PING_PROTOCOL_SLOTS 16
#define DIAG_PING_MIN_SIZE 60u
#define DIAG_PERF_ETHERTYPE 0xDDDDu
/* Where the perf frame carries its sequence number (host order). */
#define DIAG_PERF_SEQ_OFFSET 16u

/* What a protocol's create is given; create may raise size. */
typedef struct diag_ping_args {
    const char *ifname; /* "" when not given */
    uint32_t size;
    int argc; /* the arguments left after the options */
    char **argv;
} diag_ping_args;

typedef struct diag_ping_protocol {
    const char *name;
    void *(*create)(diag_ping_args *args);   /* null ends the run */
    void (*prepare)(void *ctx);              /* send task, before the first send */
    int (*send)(void *ctx, uint32_t seq);    /* negative: failure */
    int (*recv)(void *ctx, uint32_t seq);    /* negative: stop; positive: one answer */
    void (*report)(void *ctx);
    void (*stop)(void *ctx);                 /* unblocks the receive task */
    void (*destroy)(void *ctx);
} diag_ping_protocol;

VARDA_API extern diag_ping_protocol *g_diag_ping_protocols[DIAG_PING_PROTOCOL_SLOTS];
VARDA_API extern diag_ping_protocol g_diag_perf_protocol;

/* 0, or -1 when every slot is taken. */
VARDA_API int diag_ping_reg_protocol(diag_ping_protocol *p);
/* Options -I iface, -T protocol, -c count, -i interval (µs), -s size.
 * 0 when as many answers as frames were counted; -1 when they differ or the
 * arguments are bad; the task service's code when a task cannot start. */
VARDA_API int cmd_diag_ping(int argc, char *argv[]);

VARDA_END_DECLS

#endif
