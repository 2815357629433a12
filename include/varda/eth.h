/* Ethernet control: queries and settings of the board's network interfaces
 * through the kernel's interface requests.  An interface is named by a base
 * name and a number ("%s%u"), or by the base name alone when the number is
 * DC_ETH_NAME_ONLY. */
#ifndef VARDA_ETH_H
#define VARDA_ETH_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_ETH_NAME_ONLY 0xFFFFFFFFu

struct ifreq;

/* One interface request on a socket of its own: 0, 0x1F00001 null record,
 * 0x1F0003C no socket, 0x1F00043 the request failed. */
VARDA_API dc_errcode dc_eth_ioctl(uint32_t request, struct ifreq *ifr);
/* Address and mask in host byte order, the first octet in the top byte. */
VARDA_API dc_errcode dc_eth_get_ip(const char *name, uint32_t number, uint32_t *addr);
VARDA_API dc_errcode dc_eth_get_subnetmask(const char *name, uint32_t number, uint32_t *mask);
VARDA_API dc_errcode dc_eth_get_mac(const char *name, uint32_t number, uint8_t mac[6]);

VARDA_API dc_errcode dc_eth_set_ip(const char *name, uint32_t number, uint32_t addr);
VARDA_API dc_errcode dc_eth_set_ip_bystring(const char *name, uint32_t number, const char *addr);
VARDA_API dc_errcode dc_eth_set_subnetmask(const char *name, uint32_t number, uint32_t mask);
VARDA_API dc_errcode dc_eth_set_subnetmask_bystring(const char *name, uint32_t number, const char *mask);
/* mtu not 0. */
VARDA_API dc_errcode dc_eth_set_mtu(const char *name, uint32_t number, uint32_t mtu);
VARDA_API dc_errcode dc_eth_get_mtu(const char *name, uint32_t number, uint32_t *mtu);
VARDA_API dc_errcode dc_eth_set_mac(const char *name, uint32_t number, const uint8_t mac[6]);
/* Adds the address to the interface's multicast list. */
VARDA_API dc_errcode dc_eth_set_mc_mac(const char *name, uint32_t number, const uint8_t mac[6]);

/* Flag changes: numbers 0 to 7 only (each number has its port lock).
 * Status 0 up, 1 down. */
VARDA_API dc_errcode dc_eth_set_updown_status(const char *name, uint32_t number, uint32_t status);
VARDA_API dc_errcode dc_eth_get_updown_status(const char *name, uint32_t number, uint32_t *status);
VARDA_API dc_errcode dc_eth_set_promisc_mode_v2(const char *name, uint32_t number, uint32_t on);
VARDA_API dc_errcode dc_eth_set_promisc_mode(const char *name, uint32_t number, uint32_t on);
VARDA_API dc_errcode dc_eth_get_promisc_mode(const char *name, uint32_t number, uint32_t *on);

/* The driver's private commands; duplex and speed values are the driver's. */
VARDA_API dc_errcode dc_eth_set_duplex_speed(const char *name, uint32_t number, uint32_t duplex, uint32_t speed);
VARDA_API dc_errcode dc_eth_get_duplex_speed(const char *name, uint32_t number, uint32_t *duplex, uint32_t *speed);
VARDA_API dc_errcode dc_eth_clr_stats(const char *name, uint32_t number);
VARDA_API dc_errcode dc_eth_get_res_flwtbl_count(const char *name, uint32_t number, uint32_t *count);
/* Flow-table entries are 40 bytes; the caller's buffer must hold at least
 * DC_ETH_FLWTBL_MIN_SIZE. */
#define DC_ETH_FLWTBL_ENTRY    40u
#define DC_ETH_FLWTBL_MIN_SIZE 88u
VARDA_API dc_errcode dc_eth_set_flwtbl(const char *name, uint32_t number, uint32_t index, const void *entry,
                                       uint32_t size);
VARDA_API dc_errcode dc_eth_get_flwtbl(const char *name, uint32_t number, uint32_t index, void *entry,
                                       uint32_t size);
VARDA_API dc_errcode dc_eth_reinit_port(const char *name, uint32_t number);
VARDA_API dc_errcode dc_eth_get_linkup(const char *name, uint32_t number, uint32_t *state);
VARDA_API dc_errcode dc_eth_get_linkup_v2(const char *name, uint32_t number, uint32_t *state);

/* Autonegotiation through the ethtool requests. */
VARDA_API dc_errcode dc_eth_get_autoneg(const char *name, uint32_t number, uint32_t phy_id, uint32_t *duplex,
                                        uint32_t *speed, uint32_t *enable);
VARDA_API dc_errcode dc_eth_set_autoneg(const char *name, uint32_t number, uint32_t phy_id, uint32_t duplex,
                                        uint32_t speed, uint32_t enable);
/* The driver's counters: a null buffer returns DC_ETH_STATS_NUM; count must
 * be at least that; exactly DC_ETH_STATS_NUM counters are copied. */
#define DC_ETH_STATS_NUM 43u
VARDA_API dc_errcode dc_eth_get_stats(const char *name, uint32_t number, uint64_t *counters, uint32_t count);
VARDA_API dc_errcode dc_eth_loopback_test(const char *name, uint32_t number, uint64_t *result);

/* The counters of one interface as /proc/net/dev gives them. */
typedef struct dc_eth_statistics {
    uint64_t rx_packets;
    uint64_t tx_packets;
    uint64_t rx_bytes;
    uint64_t tx_bytes;
    uint32_t rx_errs;
    uint32_t tx_errs;
    uint32_t rx_drop;
    uint32_t tx_drop;
    uint32_t rx_multicast;
    uint32_t rx_compressed;
    uint32_t tx_compressed; /* the 17-column form only */
    uint32_t tx_colls;
    uint32_t reserved1[3];
    uint32_t rx_frame;
    uint32_t rx_fifo;
    uint32_t reserved2[2];
    uint32_t tx_carrier;
    uint32_t tx_fifo;
    uint32_t reserved3[3];
} dc_eth_statistics;

VARDA_API dc_errcode dc_eth_get_statistics(const char *name, uint32_t number, dc_eth_statistics *out);

/* Requests of the board's interface drivers. */
#define DC_ETH_SIOCPRIVATE  0x89F9u
#define SIOCGETLINKUP       0x89FAu
/* Commands of DC_ETH_SIOCPRIVATE, the first u32 of its record. */
#define DC_ETH_PRIV_SET_DUPLEX_SPEED 0u
#define DC_ETH_PRIV_GET_DUPLEX_SPEED 1u
#define DC_ETH_PRIV_CLR_STATS        2u
#define DC_ETH_PRIV_FLWTBL_COUNT     5u
#define DC_ETH_PRIV_SET_FLWTBL       6u
#define DC_ETH_PRIV_GET_FLWTBL       7u
#define DC_ETH_PRIV_REINIT           9u

VARDA_END_DECLS

#endif
