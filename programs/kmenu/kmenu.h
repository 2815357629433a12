// kmenu: the Kernel Menu at boot.  Its parts talk through these functions
// and the card record; everything runs on the one thread of main.
#pragma once

#include <varda/diag_menu.h>

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- start-up and main flow ---------------------------------------------

inline constexpr const char *kWdtCtl = "/proc/bsp/wdtctl";

int menu_mtd_num_get(uint32_t *count);
int wdtctl_is_exist(void);
void kernel_menu_on_enter(diag_menu_page *page);
void kernel_menu_on_exit(diag_menu_page *page);
// The whole program after its arguments were read; the exit status.
int kmenu_main(int argc, char **argv);

// Takes the console on standard input: its signal keys off, Ctrl-C ending a
// line (`owned` gets the settings in force), its settings given back at
// exit, and SIGTERM, SIGHUP, SIGINT and SIGQUIT leaving through the
// tear-down.  False when it is no terminal.
bool kmenu_console_take(termios *owned);
// One key straight from the console's descriptor; EOF at the end of input
// (or when a read with a time limit gave up).  Keys are never read through
// stdio: a stream keeps whatever else a read brought, keys typed ahead,
// where no drop of pending input reaches them, and the next question would
// take them as its answer.
int kmenu_console_key(void);
// What that tear-down must undo: "2" written to the watchdog entry, the
// cards mounted.  The park writes the "2" (when the entry exists) with
// those signals held back, so that the tear-down's "3" always comes after.
void kmenu_watchdog_park(void);
void kmenu_cards_held(bool held);
// The process group of the download running now, 0 for none.
void kmenu_transfer_running(pid_t group);
// A download's questions (a password, an unknown host key) are the
// engineer's: while it runs, its group holds the console, when kmenu held
// it.  Begin tells whether kmenu holds it, and keeps its settings; the
// download's child and kmenu both lend it to the group (either may run
// first); end gives kmenu the console back with those settings.  Take back
// is safe in a signal handler.
bool kmenu_console_lend_begin(void);
void kmenu_console_lend_to(pid_t group);
void kmenu_console_lend_end(void);
void kmenu_console_take_back(void);
// Whether a process of `group`, which holds the console, waits in a read of
// it: a download that waits for the engineer's answer has not stalled.
bool kmenu_console_awaited_by(pid_t group);
// The program's own tear-down begins: no signal starts a second one.
void kmenu_leaving(void);
// In a child of kmenu, forked with those signals held back, before it runs
// another program: they take their default actions again, for kmenu's
// tear-down is not the child's (its copies of the parked watchdog and the
// mounted cards are kmenu's), and only then is the signal mask set to
// `mask`.  System calls only.
void kmenu_child_signals_default(const sigset_t *mask);

// ---- password store, gate and reset requests ----------------------------

inline constexpr uint32_t kPasswdMagic = 0x12345678;
inline constexpr uint32_t kPasswdRecordSize = 256;
inline constexpr uint32_t kPasswdEntries = 3;
inline constexpr uint32_t kPasswdSaltLen = 16;
inline constexpr uint32_t kPasswdKeyLen = 32;
inline constexpr uint32_t kPasswdIterations = 10000;
inline constexpr uint32_t kPasswdMin = 8;
inline constexpr uint32_t kPasswdMax = 255;
inline constexpr uint32_t kPasswdFlash = 1;

struct menu_passwd_entry {
    uint8_t salt[kPasswdSaltLen];
    uint8_t key[kPasswdKeyLen];
    uint8_t reserved[16];
};
// The record has its main place at the password address and, where the
// board gives one, a spare place.  With both, a change goes first to the
// place that does not hold the record in force, so the old record or the
// new one survives a failure or a power cut at any step.  The seal, in
// bytes older programs leave erased, tells a whole record and the newer of
// two.
inline constexpr uint32_t kPasswdSeal = 0x5057444B;
struct menu_passwd_record {
    uint32_t magic;
    uint32_t count;
    uint32_t seal;       // kPasswdSeal; erased on records of older programs
    uint32_t sequence;   // one up at every write
    uint32_t crc;        // CRC-32 of the record's other 252 bytes
    uint8_t reserved[44];
    menu_passwd_entry entry[kPasswdEntries];
};
static_assert(sizeof(menu_passwd_entry) == 64);
static_assert(sizeof(menu_passwd_record) == kPasswdRecordSize);
static_assert(offsetof(menu_passwd_record, seal) == 8);
static_assert(offsetof(menu_passwd_record, sequence) == 12);
static_assert(offsetof(menu_passwd_record, crc) == 16);
static_assert(offsetof(menu_passwd_record, entry) == 64);

void passwdaddr_set(uint32_t address);
// The record's spare place, where the board gives one (0: none).
void kmenu_passwd_spare_set(uint32_t address);
int passwrd_get_in_flash(uint8_t salt[16], uint8_t key[32], uint32_t index);
int passwrd_store_to_flash(void);
int passwd_buf_diff(const uint8_t *a, const uint8_t *b, uint32_t length);
int passwrd_new_entry_set(const char *password);
int passwrd_new_is_legal(const char *password);
int getch_noecho(void);
int passwrd_read(char *out, uint32_t size);
int menu_yes_no_confirm(void);
int passwrd_check(bool check_length);
// The status check_passwd_default gives: no password was stored (a first
// one was set), one is stored (the caller asks for it), or no record could
// be read (the attempt failed; no first password is offered).
inline constexpr uint32_t kPasswdNone = 0;
inline constexpr uint32_t kPasswdUnread = 1;
inline constexpr uint32_t kPasswdStored = 2;
int check_passwd_default(uint32_t *status);
int passwd_first_set_once(void);
int passwd_change_once(void);
void passwd_modify(diag_menu_item *item);
void clear_menu_Passwd(diag_menu_item *item);
void clear_console_passwd(diag_menu_item *item);
void bootload_set_clear_conf_lwd(uint32_t password_address);
// The password gate of the start: 0 when the engineer may enter.
int kmenu_password_gate(void);
// Forgets the cached record (a new process would not have it either).
void kmenu_passwd_cache_drop(void);
// The cached record, read from flash on first use; null while none could be
// had (the next call reads again).  After a failed store it holds what the
// flash holds, which the next start finds.
menu_passwd_record *kmenu_passwd_record(void);
// Which place holds the record in force, given what the two places read
// (spare null without a spare place): the valid newest sealed record, else
// a main record with the magic as older programs wrote it.
inline constexpr int kPasswdMainPlace = 0;
inline constexpr int kPasswdSparePlace = 1;
int kmenu_passwd_pick(const menu_passwd_record *main, const menu_passwd_record *spare);

// ---- storage cards -------------------------------------------------------

inline constexpr uint32_t kCardNone = 0;
inline constexpr uint32_t kCardMainBackup = 1;
inline constexpr uint32_t kCardSingleNand = 2;
inline constexpr uint32_t kCardSingleSata = 3;

struct menu_info {
    uint32_t type;
    char mount_point[2][20];
    char clean_cmd[2][20];
    char block_dev[2][30];
    char raw_dev[2][30];
    char mount_cmd[2][200];
    char umount_cmd[2][200];
    char format_cmd[2][200];
    int32_t eth_index;
};
extern menu_info g_menu_info;

int cfcard_config_main(const char *raw, uint32_t size, const char *block);
int cfcard_config_bak(const char *raw, uint32_t size, const char *block);
int cfcard_cmd_build(uint32_t card, const char *raw, const char *block);
int cfcard_config_single_nand(const char *raw, uint32_t size, const char *block);
int cfcard_config_single_sata(const char *dev, uint32_t size);
int cfcard_format_immediately(uint32_t card);
int cfcard_format_confirm(uint32_t card);
void cfcard0_format(diag_menu_item *item);
void cfcard1_format(diag_menu_item *item);
void cfcard_show(diag_menu_item *item);
void bak_cfcard_show(diag_menu_item *item);
void cfcard_file_delete(diag_menu_item *item);
void bak_cfcard_file_delete(diag_menu_item *item);
void cfcard_file_rename(diag_menu_item *item);
void bak_cfcard_file_rename(diag_menu_item *item);
// The layout from /proc/mtd or /etc/board_cfg, registered for the card
// commands.
void kmenu_card_layout_detect(void);
// Mounts, respectively unmounts and cleans, the cards of the layout; false
// when the layout has no cards.
bool kmenu_cards_mount(void);
bool kmenu_cards_release(void);
// The same with the lines run by `run` (0 for success).  A card's clean
// line runs only when the card is no longer mounted at its mount point.
bool kmenu_cards_release_with(int (*run)(const char *line));
// Whether the mount table `table` (as /proc/self/mounts reads) lists a
// mount at `point`: 1 or 0, -1 when it cannot be read.  System calls only:
// the signal tear-down asks too.
int kmenu_mount_listed(const char *table, const char *point);

// ---- Ethernet, download and installation ---------------------------------

inline constexpr uint32_t kNetValueSize = 256;
// A download is checked about once a second: a real wait of
// kTransferEndWaitMs for its end, then a rest.  kTransferStallChecks checks
// in a row without progress end it.
inline constexpr int kTransferEndWaitMs = 50;
inline constexpr int kTransferStallChecks = 60;
using net_param_check = int (*)(char *value, uint32_t size);
struct net_param_string {
    const char *key;
    const char *prompt;
    net_param_check check;
    char value[kNetValueSize];
};
extern net_param_string g_net_param_string[9];

int eth_param_check_ip(char *value, uint32_t size);
int eth_param_check_file(char *value, uint32_t size);
int eth_param_check_user(char *value, uint32_t size);
int eth_param_check_passwd(char *value, uint32_t size);
int eth_param_check_proto(char *value, uint32_t size);
void path_correct(char *path);
char *package_name_get(char *path);
int boot_env_file_in_use(const char *env_name, const char *name);
int boot_file_in_use(const char *name);
int menu_file_remove(const char *name, const char *dir);
int eth_download_cmd_build(char cmd[250], const char *base, const char *remote);
void eth_info_modify(diag_menu_item *item);
void eth_package_download(diag_menu_item *item);
void eth_package_check(diag_menu_item *item);
void install_os_through_ethernet_with_check(diag_menu_item *item);
void install_os_format_hard_disk_with_check(diag_menu_item *item);

// ---- next-startup settings and device lock -------------------------------

// What the product writes into device_lock_en (hexadecimal) to lock.
uint32_t device_lock_marker(void);
uint32_t device_lock_en_get(void);
int check_device_lock(char *name, uint32_t size);
void startup_package_set(diag_menu_item *item);
void startup_feat_set(diag_menu_item *item);
void startup_config_set(diag_menu_item *item);
void startup_patch_set(diag_menu_item *item);
void startup_patch_clear(diag_menu_item *item);

// ---- privilege drop ------------------------------------------------------

inline constexpr const char *kServiceAccount = "varidev8";
inline constexpr uint64_t kServiceCaps = 0x407EBF62BULL;

int sdk_set_nonroot_usr_with_cap(const char *account, uint64_t permitted, uint64_t inheritable,
                                 uint64_t effective, uint64_t ambient);
int nonroot_account_switch(const char *account);

// ---- debug-log upload ----------------------------------------------------

inline constexpr uint32_t kDownLogFieldSize = 32;
struct downlog_settings {
    char server[kDownLogFieldSize];
    char self[kDownLogFieldSize];
    char netmask[kDownLogFieldSize];
    char gateway[kDownLogFieldSize];
};

void debug_log_download(diag_menu_item *item);
int DownLogLoadConfig(downlog_settings *settings);
int DownLogGetSysCmdline(char *buffer, uint32_t size);
int DownLogParseIp(const char *cmdline, const char *key, char *out, uint32_t size);
int DownLogGetServerIp(const char *cmdline, char *out, uint32_t size);
int DownLogGetSelfIp(const char *cmdline, char *out, uint32_t size);
int DownLogGetNetmask(const char *cmdline, char *out, uint32_t size);
int DownLogGetGateway(const char *cmdline, char *out, uint32_t size);
int DownLogCheckIpVal(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int DownLogCheckIpStr(const char *text);
int DownLogConsoleGetIp(const char *prompt, char *buffer, uint32_t size);
int DownLogConsoleGetServerIp(downlog_settings *settings);
int DownLogConsoleGetSelfIp(downlog_settings *settings);
int DownLogConsoleGetNetmask(downlog_settings *settings);
int DownLogConsoleGetGateway(downlog_settings *settings);
int DownLogConsoleGetFtpInfo(const char *prompt, char *buffer, uint32_t size);
int DownLogConsoleGetUsername(char *buffer, uint32_t size);
int DownLogConsoleGetPasswd(char *buffer, uint32_t size);
int downlog_input_filter(const char *text, uint32_t length);
int DownLogShellDiag(const downlog_settings *settings, char *user, uint32_t user_size, char *password,
                     uint32_t password_size);

// ---- the menu tree -------------------------------------------------------

extern diag_menu_page g_kernel_menu;

}  // extern "C"
