/* Raw Ethernet capture: up to eight packet sockets on the board's
 * interfaces, each with a receive task that hands every arriving frame to
 * the receive functions registered on the handle, in order of priority;
 * frames are sent out of the same socket.  Settings and diagnostics of a
 * handle follow below. */
#ifndef VARDA_ETH_CAP_H
#define VARDA_ETH_CAP_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_ETH_CAP   0x01Cu
#define DC_ETH_CAP_HANDLES 8u
/* A receive function's result that ends the receive task. */
#define DC_ETH_CAP_RECV_STOP 0x4E434F4Eu
#define DC_ETH_CAP_PRIO_MAX  15u

/* Debug flags: dump received frames, dump sent frames, time receive
 * functions. */
#define DC_ETH_CAP_DEBUG_RX   0x1u
#define DC_ETH_CAP_DEBUG_TX   0x2u
#define DC_ETH_CAP_DEBUG_TIME 0x4u

typedef struct dc_eth_cap_init_param {
    uint32_t eth_no; /* 0xFFFFFFFF: the interface has no number */
    char eth_name[16];
} dc_eth_cap_init_param;

/* A whole frame from the destination address on, without checksum. */
typedef struct dc_eth_cap_pkt {
    uint32_t len;
    uint8_t *data;
} dc_eth_cap_pkt;

/* Runs on the handle's receive task with the handle's list held: it must not
 * register or unregister on its own handle. */
typedef int (*dc_eth_cap_recv_fn)(dc_eth_cap_pkt *pkt, const dc_eth_cap_init_param *port, void *param);

typedef struct dc_eth_cap_recv_func {
    uint32_t priority; /* 0 to 15, lower first */
    dc_eth_cap_recv_fn recvfunc;
    void *param;
} dc_eth_cap_recv_func;

typedef struct dc_eth_cap_stat_info {
    uint32_t rxpkt;
    uint32_t txpkt;
    uint32_t rcverr;
    uint32_t pkttype_err;
    uint32_t snderr;
    uint32_t rxpkt_64;
    uint32_t rxpkt_65_127;
    uint32_t rxpkt_128_255;
    uint32_t rxpkt_256_511;
    uint32_t rxpkt_512_1024;
    uint32_t rxpkt_1025_1518;
    uint32_t rxpkt_1519_max;
    uint32_t txpkt_64;
    uint32_t txpkt_65_127;
    uint32_t txpkt_128_255;
    uint32_t txpkt_256_511;
    uint32_t txpkt_512_1024;
    uint32_t txpkt_1025_1518;
    uint32_t txpkt_1519_max;
    uint32_t longest_time; /* microseconds */
} dc_eth_cap_stat_info;

/* The handle is the library's; callers keep its pointer. */
typedef struct dc_eth_cap_handle dc_eth_cap_handle;

VARDA_API extern dc_eth_cap_handle *g_eth_cap_handle[DC_ETH_CAP_HANDLES];

/* aux 0: the plain receive loop; else the loop that puts VLAN tags back. */
VARDA_API dc_errcode dc_eth_cap_init_ext(const dc_eth_cap_init_param *param, uint32_t aux, dc_eth_cap_handle **out);
VARDA_API dc_errcode dc_eth_cap_delete(dc_eth_cap_handle *h);
VARDA_API dc_errcode dc_eth_cap_reg_recvfunc(dc_eth_cap_handle *h, const dc_eth_cap_recv_func *f);
VARDA_API dc_errcode dc_eth_cap_unreg_recvfunc(dc_eth_cap_handle *h, const dc_eth_cap_recv_func *f);
VARDA_API dc_errcode dc_eth_cap_send(dc_eth_cap_handle *h, const dc_eth_cap_pkt *pkt);
VARDA_API dc_eth_cap_handle *dc_eth_cap_get_handle(const char *eth_name, uint32_t eth_no);
VARDA_API dc_errcode dc_eth_cap_get_sockfd(dc_eth_cap_handle *h, int32_t *fd);

VARDA_API dc_errcode dc_eth_cap_set_thread_priority(dc_eth_cap_handle *h, uint32_t priority);
VARDA_API dc_errcode dc_eth_cap_get_thread_priority(dc_eth_cap_handle *h, uint32_t *priority);
VARDA_API dc_errcode dc_eth_cap_set_recvbuflen(dc_eth_cap_handle *h, uint32_t len);
VARDA_API dc_errcode dc_eth_cap_set_sendbuflen(dc_eth_cap_handle *h, uint32_t len);
VARDA_API dc_errcode dc_eth_cap_set_send_timeout(dc_eth_cap_handle *h, int32_t seconds, int32_t microseconds);
VARDA_API dc_errcode dc_eth_cap_set_receive_timeout(dc_eth_cap_handle *h, int32_t seconds, int32_t microseconds);
VARDA_API dc_errcode dc_eth_cap_set_mtu(dc_eth_cap_handle *h, uint32_t mtu);
VARDA_API dc_errcode dc_eth_cap_get_mtu(dc_eth_cap_handle *h, uint32_t *mtu);
VARDA_API void dc_eth_cap_set_debug(dc_eth_cap_handle *h, uint32_t flags);
VARDA_API dc_errcode dc_eth_cap_get_stat(dc_eth_cap_handle *h, dc_eth_cap_stat_info *out);
/* which: 0 rxpkt, 1 txpkt, 2 every counter. */
VARDA_API dc_errcode dc_eth_cap_clr_stat(dc_eth_cap_handle *h, uint32_t which);
VARDA_API void dc_eth_cap_show_status(dc_eth_cap_handle *h);
VARDA_API void dc_eth_cap_show_ts(dc_eth_cap_handle *h);
VARDA_API dc_errcode dc_eth_cap_show_recvfunc(dc_eth_cap_handle *h);

VARDA_END_DECLS

#endif
