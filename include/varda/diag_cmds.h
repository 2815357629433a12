/* Diag menu commands: an IP ping, the Ethernet loopback test, an
 * interface's address set-up, file commands on the two storage cards, and
 * the reboot. */
#ifndef VARDA_DIAG_CMDS_H
#define VARDA_DIAG_CMDS_H

#include <varda/diag_menu.h>

VARDA_BEGIN_DECLS

/* POSIX basic regular expressions of an answer: an IPv4 address or mask
 * (each part one or two digits, or 100-255), and a hardware address. */
#define DIAG_IPV4_PATTERN                                                             \
    "^\\([0-9]\\{1,2\\}\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)\\."                  \
    "\\([0-9]\\{1,2\\}\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)\\."                   \
    "\\([0-9]\\{1,2\\}\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)\\."                   \
    "\\([0-9]\\{1,2\\}\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)$"
#define DIAG_MAC_PATTERN "^[0-9a-fA-F]\\{2\\}\\(:[0-9a-fA-F]\\{2\\}\\)\\{5\\}$"

/* Capability masks of the commands run. */
#define DIAG_CAP_NET_RAW 0x2000ULL
#define DIAG_CAP_NET_ADMIN 0x1000ULL

#define DIAG_CARD_PATH_SIZE 256u
#define DIAG_REBOOT_SCRIPT "/etc/reboot.sh"

VARDA_API void diag_eth_ping(void);
VARDA_API void diag_eth_loopback_test(const char *ifname);
VARDA_API void diag_eth_config_ip(const char *ifname);

/* backup may be "" when the board has one card. */
VARDA_API int menu_cfcard_config(const char *main_path, const char *backup_path);
/* The main card's path for 0, the backup card's for any other value. */
VARDA_API const char *menu_cfcard_path_get(uint32_t card);
VARDA_API int menu_cfcard_list(uint32_t card);
VARDA_API void menu_cfcard_delete_file(uint32_t card);
VARDA_API void menu_cfcard_rename_file(uint32_t card);

VARDA_API int menu_direct_reboot(void);
VARDA_API void menu_reboot(diag_menu_item *item);

VARDA_END_DECLS

#endif
