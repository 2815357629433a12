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

VARDA_END_DECLS

#endif
