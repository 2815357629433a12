// The storage cards: which layout the board has (main and backup NAND, one
// NAND card, or a SATA disk), the command lines that mount, clean, unmount
// and format each card, and the format commands of the menu.
#include "kmenu.h"

#include <varda/diag_cmds.h>
#include <varda/exec.h>
#include <varda/mtd_lookup.h>

#include <brakset.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// The single record that the configuration functions fill in and that the formatters,
// kmenu_cards_mount and kmenu_cards_release read. It is zero-initialised, so every command line
// starts empty and type starts at zero. run() treats an empty line as nothing to do, and
// card_count() gives 0 for a type that no configuration function has set.
menu_info g_menu_info{};
}

namespace {

// The yaffs2 mount prefix. build_lines appends the block device and the mount point to it, and the
// nosuid, nodev and noexec options come last in the option list.
constexpr const char *kNandMount =
    "mount -t yaffs2 -o lazy-loading-off,scan-empty-block,msleep=1000,inband-tags,scan-ecc-warn,"
    "ecc_scan_interval=30,ecc-unfixed-badblk,nosuid,nodev,noexec";
// The ext4 prefix, used only by the single-SATA layout.
constexpr const char *kSataMount = "mount -t ext4 -o noatime,nodiratime,nosuid,nodev,noexec";

template <std::size_t N>
int copy(char (&dst)[N], const char *src)
{
    // Copies at most N-1 characters, so the terminator always has room. The code from strncpy_s is
    // returned unchanged, and callers treat anything other than 0 as failure.
    return strncpy_s(dst, N, src, N - 1);
}

// The four command lines of one card; the first failing format's message
// names `tag` and `which`.
int build_lines(uint32_t card, const char *mount_prefix, const char *mount_point, const char *tag, int which)
{
    menu_info &m = g_menu_info;
    int rc = snprintf_s(m.mount_cmd[card], sizeof m.mount_cmd[card], sizeof m.mount_cmd[card] - 1, "%s %s %s",
                        mount_prefix, m.block_dev[card], mount_point);
    if (rc < 0) {
        std::printf("format mount fails. %s[%d] ret[%d]\n", tag, which, rc);
        return rc;
    }
    rc = snprintf_s(m.clean_cmd[card], sizeof m.clean_cmd[card], sizeof m.clean_cmd[card] - 1, "rm -f %s/* ",
                    mount_point);
    if (rc < 0) {
        std::printf("format rmcfcard fails. %s[%d] ret[%d]\n", tag, which, rc);
        return rc;
    }
    rc = snprintf_s(m.umount_cmd[card], sizeof m.umount_cmd[card], sizeof m.umount_cmd[card] - 1, "umount %s",
                    m.block_dev[card]);
    if (rc < 0) {
        std::printf("format umount fails. %s[%d] ret[%d]\n", tag, which, rc);
        return rc;
    }
    // The format line depends on m.type, so every caller sets the type before it builds. SATA
    // formats the raw device with mkfs.ext4; every other type erases the MTD device with
    // flash_erase.
    rc = m.type == kCardSingleSata
             ? snprintf_s(m.format_cmd[card], sizeof m.format_cmd[card], sizeof m.format_cmd[card] - 1,
                          "mkfs.ext4 -b 1024 %s", m.raw_dev[card])
             : snprintf_s(m.format_cmd[card], sizeof m.format_cmd[card], sizeof m.format_cmd[card] - 1,
                          "flash_erase %s 0 0", m.raw_dev[card]);
    if (rc < 0) {
        std::printf("format erase fails. %s[%d] ret[%d]\n", tag, which, rc);
        return rc;
    }
    return 0;
}

// An empty line counts as success and nothing is run, so a slot that was never configured is
// skipped without error.
int run(const char *cmd) { return cmd[0] == '\0' ? 0 : dc_system(cmd); }

// Cards of the layout: two for main and backup, one for a single card.
uint32_t card_count()
{
    const uint32_t type = g_menu_info.type;
    // Any other type, including the zero type before detection, gives 0 cards, and mount and
    // release then return false.
    return type == kCardMainBackup ? 2 : (type == kCardSingleNand || type == kCardSingleSata) ? 1 : 0;
}

// "%s/%u" style device names of an MTD partition found by a /proc/mtd text.
bool mtd_number(const char *pattern, uint32_t &number)
{
    // Succeeds only when the lookup returns 0. `pattern` is passed to the lookup exactly as given.
    return aging_get_mtdnum_from_str(pattern, &number) == 0;
}

// "USR_DEV=${CARD_NAME}<P>" of /etc/board_cfg, after its first line.
bool sata_partition(uint32_t &partition)
{
    FILE *f = std::fopen("/etc/board_cfg", "r");
    if (f == nullptr) {
        std::printf("open fail\n");
        return false;
    }
    std::array<char, 256> line{};
    bool found = false;
    // The first line of the file is read and thrown away before the search begins.
    if (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        // Stops at the first line that contains USR_DEV and also parses. For example,
        // "USR_DEV=${CARD_NAME}3" gives partition 3, which becomes /dev/sda3. A USR_DEV line in
        // any other form is skipped and the search goes on, and a line longer than 255 characters
        // is read in pieces.
        while (!found && std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr)
            found = std::strstr(line.data(), "USR_DEV") != nullptr &&
                    std::sscanf(line.data(), "USR_DEV=${CARD_NAME}%u", &partition) == 1;
    }
    std::fclose(f);
    return found;
}

}  // namespace

extern "C" {

// Sets up NAND slot `card` for the main/backup layout. The slot's mount point is "/cfcard"
// followed by card+1, so slot 0 is /cfcard1 and slot 1 is /cfcard2. The raw and block names are
// copied in, and the four command lines are then built with the yaffs2 prefix.
int cfcard_cmd_build(uint32_t card, const char *raw, const char *block)
{
    menu_info &m = g_menu_info;
    const int which = static_cast<int>(card);
    int rc = snprintf_s(m.mount_point[card], sizeof m.mount_point[card], sizeof m.mount_point[card] - 1,
                        "/cfcard%d", which + 1);
    if (rc < 0) {
        std::printf("snprintf_s fails. main_back[%d] ret[%d]\n", which, rc);
        return rc;
    }
    // Short-circuit order: if the raw name fails to copy, the block name is left untouched, and rc
    // holds the code of whichever copy failed.
    if ((rc = copy(m.raw_dev[card], raw)) != 0 || (rc = copy(m.block_dev[card], block)) != 0) {
        std::printf("format mtdname fails. main_back[%d] ret[%d]\n", which, rc);
        return rc;
    }
    return build_lines(card, kNandMount, m.mount_point[card], "main_back", which);
}

// The size argument is ignored. The type is set before the build so that slot 0 gets a flash_erase
// format line.
int cfcard_config_main(const char *raw, uint32_t, const char *block)
{
    if (raw == nullptr || block == nullptr) {
        std::printf("cfcard_config_main input ptr is NULL");
        return -1;
    }
    g_menu_info.type = kCardMainBackup;
    return cfcard_cmd_build(0, raw, block);
}

int cfcard_config_bak(const char *raw, uint32_t, const char *block)
{
    if (raw == nullptr || block == nullptr) {
        std::printf("cfcard_config_bak input ptr is NULL");
        return -1;
    }
    // Main and backup set the same type, and each one fills only its own slot.
    g_menu_info.type = kCardMainBackup;
    return cfcard_cmd_build(1, raw, block);
}

int cfcard_config_single_nand(const char *raw, uint32_t, const char *block)
{
    if (raw == nullptr || block == nullptr) {
        std::printf("cfcard_config_single_nand input ptr is NULL");
        return -1;
    }
    menu_info &m = g_menu_info;
    m.type = kCardSingleNand;
    // Fills only slot 0. Slot 1 keeps whatever it held before, but card_count() now reports one
    // card, so slot 1 is not used.
    int rc = copy(m.mount_point[0], "/cfcard1");
    if (rc == 0)
        rc = copy(m.raw_dev[0], raw);
    if (rc == 0)
        rc = copy(m.block_dev[0], block);
    if (rc != 0) {
        std::printf("strncpy_s mtdname. type[%d] ret[%d]\n", static_cast<int>(m.type), rc);
        return rc;
    }
    return build_lines(0, kNandMount, "/cfcard1", "type", static_cast<int>(m.type));
}

int cfcard_config_single_sata(const char *dev, uint32_t)
{
    if (dev == nullptr) {
        std::printf("cfcard_config_single_sata cfcard_name is NULL.\n");
        return -1;
    }
    menu_info &m = g_menu_info;
    m.type = kCardSingleSata;
    int rc = copy(m.mount_point[0], "/cfcard1");
    if (rc == 0)
        rc = copy(m.raw_dev[0], dev);
    if (rc == 0)
        rc = copy(m.block_dev[0], dev);
    if (rc != 0) {
        std::printf("format cfcard_name fails. type[%d] ret[%d]\n", static_cast<int>(m.type), rc);
        return rc;
    }
    return build_lines(0, kSataMount, "/cfcard1", "type", static_cast<int>(m.type));
}

int cfcard_format_immediately(uint32_t card)
{
    // A card index above 1 is a failure (1). A slot with no block device counts as success (0) and
    // runs no command.
    if (card > 1)
        return 1;
    menu_info &m = g_menu_info;
    if (m.block_dev[card][0] == '\0')
        return 0;
    std::array<char, PATH_MAX + 1> real{};
    // realpath and then open with O_NOFOLLOW only check that the resolved device exists. The
    // descriptor is closed straight away.
    if (realpath(m.block_dev[card], real.data()) == nullptr)
        return 1;
    const int fd = open(real.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::printf("File is not exist!\r\n");
        return 1;
    }
    close(fd);
    // The order is: unmount, wait 3 s, format, remount. The remount is attempted even after a
    // failed format, and the result is then 1. A failed remount returns 1 at once.
    if (dc_system(m.umount_cmd[card]) != 0) {
        std::printf("umount %s failed\r\n", real.data());
        return 1;
    }
    sleep(3);
    int result = 0;
    if (dc_system(m.format_cmd[card]) != 0) {
        std::printf("format %s failed\r\n", real.data());
        result = 1;
    }
    if (dc_system(m.mount_cmd[card]) != 0) {
        std::printf("mount %s failed\r\n", real.data());
        return 1;
    }
    return result;
}

int cfcard_format_confirm(uint32_t card)
{
    std::array<char, 256> answer{};
    diag_puts("Note: format cfcard will damage all CFcard file.\r\n");
    const int n = diag_read_line("Format CFcard? Yes or No(Y/N):", answer.data(), static_cast<int>(answer.size()));
    // Only a one-character answer of Y or y formats the card. "Yes", an empty line or a failed
    // read all decline, and declining returns 0.
    if (n >= 0 && std::strlen(answer.data()) == 1 && (answer[0] == 'Y' || answer[0] == 'y')) {
        const int rc = cfcard_format_immediately(card);
        std::printf("Format CFcard %d %s!\r\n", static_cast<int>(card) + 1, rc == 0 ? "Success" : "Fail");
        return rc;
    }
    std::printf("\r\nChoose not to format the cfcard%d\r\n", static_cast<int>(card) + 1);
    return 0;
}

// These menu handlers pass index 0 for the first (main) card and index 1 for the backup card.
// Their results are discarded.
void cfcard0_format(diag_menu_item *) { cfcard_format_confirm(0); }
void cfcard1_format(diag_menu_item *) { cfcard_format_confirm(1); }
void cfcard_show(diag_menu_item *) { menu_cfcard_list(0); }
void bak_cfcard_show(diag_menu_item *) { menu_cfcard_list(1); }
void cfcard_file_delete(diag_menu_item *) { menu_cfcard_delete_file(0); }
void bak_cfcard_file_delete(diag_menu_item *) { menu_cfcard_delete_file(1); }
void cfcard_file_rename(diag_menu_item *) { menu_cfcard_rename_file(0); }
void bak_cfcard_file_rename(diag_menu_item *) { menu_cfcard_rename_file(1); }

void kmenu_card_layout_detect(void)
{
    // Each name is cut off at 29 characters by snprintf.
    std::array<char, 30> raw{};
    std::array<char, 30> block{};
    auto names = [&](uint32_t n) {
        std::snprintf(raw.data(), raw.size(), "/dev/mtd%u", n);
        std::snprintf(block.data(), block.size(), "/dev/mtdblock%u", n);
    };
    uint32_t home = 0;
    // A partition found by the "home pattern selects NAND. If a backup or home2 partition is also
    // found, the main/backup layout is used; otherwise the single-NAND layout is used. With no
    // home partition, a USR_DEV entry in /etc/board_cfg selects SATA. With neither, nothing is
    // configured.
    if (mtd_number("\"home", home)) {
        uint32_t backup = 0;
        if (mtd_number("\"backup\"", backup) || mtd_number("\"home2\"", backup)) {
            names(home);
            // The return codes of the configuration calls are not checked, so the menu is given
            // the mount points even if the command lines were not built.
            cfcard_config_main(raw.data(), static_cast<uint32_t>(raw.size()), block.data());
            names(backup);
            cfcard_config_bak(raw.data(), static_cast<uint32_t>(raw.size()), block.data());
            menu_cfcard_config("/cfcard1", "/cfcard2");
        } else {
            names(home);
            cfcard_config_single_nand(raw.data(), static_cast<uint32_t>(raw.size()), block.data());
            menu_cfcard_config("/cfcard1", "");
        }
        return;
    }
    uint32_t partition = 0;
    if (!sata_partition(partition))
        return;
    std::snprintf(raw.data(), raw.size(), "/dev/sda%u", partition);
    cfcard_config_single_sata(raw.data(), static_cast<uint32_t>(raw.size()));
    menu_cfcard_config("/cfcard1", "");
}

int kmenu_mount_listed(const char *table, const char *point)
{
    // Returns 1 when `point` is the second field (the mount point) of some line, 0 when it is not,
    // and -1 when the table cannot be opened or read.
    const int fd = open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int found = 0;
    // Fields are split at each space, and a newline also resets the field count to 0. The state is
    // kept across the 512-byte reads, so a line that spans two chunks is still compared correctly.
    int field = 0;         // of the line being read
    std::size_t same = 0;  // characters of `point` its second field matched
    bool matching = true;
    // A line's second field ends: was it `point`, whole?
    const auto ends = [&] { return field == 1 && matching && point[same] == '\0' ? 1 : 0; };
    char buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // At end of file, a last line with no trailing newline is still checked.
            found = n < 0 ? -1 : ends();
            break;
        }
        for (ssize_t i = 0; i < n && found == 0; ++i) {
            const char c = buf[i];
            if (c == '\n' || c == ' ') {
                found = ends();
                field = c == '\n' ? 0 : field + 1;
                same = 0;
                matching = true;
            } else if (field == 1) {
                // For a line "/dev/mtdblock5 /cfcard1 yaffs2 ..." and the point "/cfcard1", all 8
                // characters match, and at the next space point[8] is '\0', so the result is 1.
                // The field "/cfcard10" stops matching at '0' because point[8] is '\0', so it
                // gives 0.
                matching = matching && point[same] != '\0' && point[same] == c;
                same += matching ? 1 : 0;
            }
        }
        if (found != 0)
            break;
    }
    close(fd);
    return found;
}

bool kmenu_cards_mount(void)
{
    menu_info &m = g_menu_info;
    const uint32_t cards = card_count();
    if (cards == 0)
        return false;
    std::array<char, 100> cmd{};
    for (uint32_t c = 0; c < cards; ++c) {
        // Every mount point is created before any mount line runs. A mkdir line that does not fit
        // in 100 characters ends the process with status 0.
        const int n = std::snprintf(cmd.data(), cmd.size(), "mkdir -p %s", m.mount_point[c]);
        if (n < 0 || static_cast<std::size_t>(n) >= cmd.size())
            std::exit(0);
        dc_system(cmd.data());
    }
    for (uint32_t c = 0; c < cards; ++c)
        run(m.mount_cmd[c]);
    return true;
}

bool kmenu_cards_release(void) { return kmenu_cards_release_with(run); }

bool kmenu_cards_release_with(int (*run_line)(const char *))
{
    // Also called from a signal handler: plain reads of the card record and
    // the caller's runner only.
    const menu_info &m = g_menu_info;
    const uint32_t cards = card_count();
    if (cards == 0)
        return false;
    std::array<int, 2> umounted{};
    // An empty umount line counts as unmounted.
    for (uint32_t c = 0; c < cards; ++c)
        umounted[c] = m.umount_cmd[c][0] == '\0' || run_line(m.umount_cmd[c]) == 0;
    // A card still mounted keeps its files: its clean line would empty the
    // card itself.  Where the mount table cannot be read, the umount's own
    // answer decides.
    for (uint32_t c = 0; c < cards; ++c) {
        const int listed = kmenu_mount_listed("/proc/self/mounts", m.mount_point[c]);
        // Example: the umount fails because the card is busy and the table still lists /cfcard1,
        // so listed is 1 and the card is not cleaned.
        const bool gone = listed == 0 || (listed < 0 && umounted[c] != 0);
        if (gone && m.clean_cmd[c][0] != '\0')
            run_line(m.clean_cmd[c]);
    }
    return true;
}

}  // extern "C"
