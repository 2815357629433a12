// Diagnostic show operations: Ethernet driver diagnostics, flash, NAND, SATA
// and CPU dumps, and the statistics files that carry counts across runs.
#include <varda/ata.h>
#include <varda/dfx.h>
#include <varda/diag.h>
#include <varda/eth.h>
#include <varda/flash_stats.h>
#include <varda/gic.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "../platform/decimal.h"

namespace {

// Log identifiers passed to dc_log_msg, one per area; the NAND write path logs its format failure
// under kNandInfo.
constexpr dc_log_id kEthLog = 0x1b30001;
constexpr dc_log_id kFlashLog = 0x4300001;
constexpr dc_log_id kSataLog = 0x3600001;
constexpr dc_log_id kNandLog = 0x2b00001;
constexpr dc_log_id kNandInfo = 0x2b00003;
constexpr dc_log_id kFileLog = 0x1b10001;

// Return codes of the Ethernet paths; kEthParam has the same value as kEthLog. Apart from a null
// prefix, eth_dfx_send turns every failure into kEthFail.
constexpr int kEthParam = 0x1b30001;
constexpr int kEthSocket = 0x1b3003c;
constexpr int kEthIoctl = 0x1b30043;
constexpr int kEthSend = 0x1b30041;
constexpr int kEthFail = 0x1b3004b;

// ---- Ethernet driver diagnostics ----

int eth_dfx_send(const char *prefix, uint32_t unit, uint32_t code)
{
    // A null prefix returns kEthParam at once, without going through the common failure exit
    // below.
    if (prefix == nullptr) {
        dc_log_msg(kEthLog, "param is NULL\n");
        return kEthParam;
    }
    // req is zeroed so the name copied below, which leaves out its terminator, still ends in a
    // zero byte inside req.name, and so fields not set here reach the driver as zero.
    dc_eth_dfx_req req;
    std::memset(&req, 0, sizeof req);
    char name[IFNAMSIZ] = {};
    int rc = 0;
    // The interface name is prefix then unit in decimal, e.g. "eth" and 2 give "eth2" with n = 4.
    // The check rejects a negative result and any name that would leave no zero byte in req.name.
    const int n = std::snprintf(name, sizeof name, "%s%u", prefix, unit);
    if (n < 0 || static_cast<size_t>(n) >= sizeof req.name) {
        dc_log_msg(kEthLog, "%s snprintf_s error!rc=0x%x\n", name, static_cast<unsigned>(n));
        rc = kEthParam;
    } else {
        std::memcpy(req.name, name, static_cast<size_t>(n));
        // Only the low 16 bits of code reach the driver; the show wrappers put an operation value
        // in the second byte and OR in the unit, so show_status on unit 1 sends 0x201.
        req.code = static_cast<uint16_t>(code);
        // The datagram socket serves only as a handle for the driver's ioctl; it is closed whether
        // or not the request succeeds.
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        if (sock < 0) {
            rc = kEthSocket;
        } else {
            const int r = dc_ioctl3(sock, DC_ETH_DFX_REQUEST, &req);
            if (r != 0) {
                dc_log_msg(kEthLog, "Err ioctl!rt=0x%x,cmd=0x%x,err=%d\n", static_cast<unsigned>(r),
                           DC_ETH_DFX_REQUEST, errno);
                rc = kEthIoctl;
            }
            close(sock);
        }
    }
    // Every failure, whether formatting, socket or ioctl, is logged again with its own code and
    // reported as kEthFail.
    if (rc == 0)
        return 0;
    dc_log_msg(kEthLog, "%s eth_ioctl error!rt=0x%x\n", name, static_cast<unsigned>(rc));
    return kEthFail;
}

// ---- Flash statistics ----

bool g_flash_stat_installed = false;

// Installs flash statistics on first use and keeps success in g_flash_stat_installed, so later
// calls return at once. Besides 0, one other return code of dc_flash_stat_install counts as
// installed; any other code is logged and returned as 0x430000f, and the flag stays false so the
// next call tries again.
int flash_stat_ready()
{
    if (g_flash_stat_installed)
        return 0;
    const dc_errcode rc = dc_flash_stat_install();
    if (rc != 0 && rc != 0x3e00002) {
        dc_log_msg(kFlashLog, "flash_stat_install error(%d)\n", static_cast<int>(rc));
        return 0x430000f;
    }
    g_flash_stat_installed = true;
    return 0;
}

// ---- NAND statistics ----

struct NandInfo {
    // Counts read from the statistics file by nand_setup.
    dc_nand_dfx_info stored;
    // Counts last fetched from the driver with DC_NAND_DFX_INFO.
    dc_nand_dfx_info current;
    // stored + current, computed just before being written back to the file.
    dc_nand_dfx_info fresh;
};
// Single global instance; g_astTable points into it, so its fields are reached through the table
// rows by key.
NandInfo g_info;

// One named counter with pointers to its stored, current and fresh copies, letting the read, print
// and write loops treat each counter alike.
struct StatRow {
    const char *key;
    uint32_t *stored;
    uint32_t *current;
    uint32_t *fresh;
};
// The two counters in file order: dc_set_nand_flash_new_stainfo writes index 0 then 1, and its
// format string assumes exactly these two rows.
const StatRow g_astTable[2] = {
    {"eraseTimes", &g_info.stored.eraseTimes, &g_info.current.eraseTimes, &g_info.fresh.eraseTimes},
    {"eraseErrTimes", &g_info.stored.eraseErrTimes, &g_info.current.eraseErrTimes, &g_info.fresh.eraseErrTimes},
};

// Room for a path of up to 4095 characters plus terminator; dc_set_filename enforces that length.
constexpr size_t kNandPathField = 4096;
// Statistics file used by nand_setup and dc_set_nand_flash_new_stainfo; an empty name means no
// file is read.
char g_nand_file[kNandPathField] = {};
// Descriptor of the NAND device; -1 until nand_setup succeeds, after which setup is skipped.
int g_nand_fd = -1;

// The count at text: blanks, an optional plus sign, then decimal digits
// whose value fits 32 bits.  A minus sign or a longer number is no count
// (a plain %u scan would take it wrapped or cut, differently per word size).
bool scan_count(const char *text, uint32_t *value)
{
    // isspace is given an unsigned char value, since passing a negative char is undefined.
    while (std::isspace(static_cast<unsigned char>(*text)) != 0)
        ++text;
    if (*text == '+')
        ++text;
    const std::optional<uint32_t> v = varda::take_decimal_u32(text);
    if (!v)
        return false;
    *value = *v;
    return true;
}

// Scans the count after every occurrence of key in text into *value, so
// that the last occurrence wins.  False when one cannot be scanned.
bool scan_key(const char *text, const char *key, uint32_t *value)
{
    const size_t klen = std::strlen(key);
    // An empty key is accepted without touching *value: strstr matches an empty key at p + 0, so
    // the loop would find the same spot forever.
    if (klen == 0)
        return true;
    // Each search resumes just past the previous key, so for "eraseTimes3 eraseTimes9" and key
    // "eraseTimes" *value ends as 9. The count must follow the key directly or after blanks; on a
    // bad count *value keeps the last good one.
    for (const char *p = std::strstr(text, key); p != nullptr; p = std::strstr(p + klen, key)) {
        uint32_t v = 0;
        if (!scan_count(p + klen, &v))
            return false;
        *value = v;
    }
    return true;
}

int nand_setup()
{
    // Once the device is open, later calls return at once and the file is not read again.
    if (g_nand_fd >= 0)
        return 0;
    // With no file name set, the stored counts stay zero.
    if (g_nand_file[0] != '\0') {
        FILE *f = std::fopen(g_nand_file, "rb");
        if (f != nullptr) {
            // The file is rewound for every row, so each key is searched in the same first
            // DC_NAND_STAT_BLOCK bytes.
            for (const StatRow &row : g_astTable) {
                char block[DC_NAND_STAT_BLOCK] = {};
                std::rewind(f);
                const size_t got = std::fread(block, 1, sizeof block, f);
                // Terminates right after the bytes read, or on the last byte when the read filled
                // the block, which then loses that byte.
                block[got < sizeof block ? got : sizeof block - 1] = '\0';
                block[sizeof block - 1] = '\0';
                // A failed scan is only logged; the row keeps whatever count it had.
                if (!scan_key(block, row.key, row.stored))
                    dc_log_msg(kNandLog, "sscanf_s failed\n");
            }
            std::fclose(f);
        } else {
            // A missing file is created empty so the later write has a place; failing to create it
            // returns 7 before the device is opened.
            f = std::fopen(g_nand_file, "wb+");
            if (f == nullptr)
                return 7;
            std::fclose(f);
        }
    }
    // Opened read-only, refusing a symbolic link as the last path component; on failure g_nand_fd
    // stays -1 and the next call repeats the file read.
    const int fd = open("/dev/vexo_nand0", O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return 0x2b0000d;
    g_nand_fd = fd;
    return 0;
}

// Wraps nand_setup for callers that only need yes or no; the failure code is logged, not returned.
bool nand_ready()
{
    const int rc = nand_setup();
    if (rc == 0)
        return true;
    dc_log_msg(kNandLog, "dc_dfx_nand_init error(%d)\n", rc);
    return false;
}

// Sends cmd to the NAND device, with no argument when arg is null; a nonzero result is logged with
// errno and passed back unchanged. It uses g_nand_fd as is, so nand_ready must succeed first.
int nand_request(uint32_t cmd, void *arg)
{
    const int r = arg == nullptr ? dc_ioctl2(g_nand_fd, cmd) : dc_ioctl3(g_nand_fd, cmd, arg);
    if (r != 0) {
        if (arg == nullptr)
            dc_log_msg(kNandLog, "dc_ioctl2(%d, 0x%X) error(%d)\n", g_nand_fd, cmd, errno);
        else
            dc_log_msg(kNandLog, "dc_ioctl3(%d, 0x%X) error(%d)\n", g_nand_fd, cmd, errno);
    }
    return r;
}

// ---- Storage statistics ----

constexpr size_t kStoragePathField = 4097;
// Storage statistics file, set by dc_create_storage_file; while empty, the storage readers fail.
char g_storage_file[kStoragePathField] = {};

// Reads the file's first block; 8 when the file is shorter.
int read_block(FILE *f, char *block)
{
    // block needs DC_STORAGE_STAT_BLOCK + 1 bytes, as the terminator goes one past the data; both
    // callers allocate that much. A short read, including an empty file, fails without
    // terminating.
    if (std::fread(block, 1, DC_STORAGE_STAT_BLOCK, f) != DC_STORAGE_STAT_BLOCK) {
        std::printf("fread is error.\n");
        return 8;
    }
    block[DC_STORAGE_STAT_BLOCK] = '\0';
    return 0;
}

}  // namespace

// Prints the interface's ifconfig output, then asks the driver for its configuration dump. The
// command line is cut silently at 63 characters; 0x1000 is passed to dc_mml_system_cap unchanged.
int dc_dfx_eth_show_config(const char *prefix, uint32_t unit)
{
    if (prefix == nullptr) {
        dc_log_msg(kEthLog, "param is NULL\n");
        return kEthParam;
    }
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "ifconfig %s%u", prefix, unit);
    dc_mml_system_cap(cmd, 0x1000);
    // Operation 0x100 with the unit in the low byte, e.g. unit 3 sends 0x103.
    return eth_dfx_send(prefix, unit, 0x100 | unit);
}

// Status and buffer-descriptor dumps use operations 0x200 and 0x300 with the unit ORed in.
int dc_dfx_eth_show_status(const char *prefix, uint32_t unit) { return eth_dfx_send(prefix, unit, 0x200 | unit); }
int dc_dfx_eth_show_bd(const char *prefix, uint32_t unit) { return eth_dfx_send(prefix, unit, 0x300 | unit); }
// The driver code is just a OR b, so the caller supplies both the operation bits and the unit.
int dc_dfx_eth_set_loop(const char *prefix, uint32_t unit, uint32_t a, uint32_t b)
{
    return eth_dfx_send(prefix, unit, a | b);
}
// code goes to the driver as given, only cut to 16 bits.
int dc_dfx_serdes0_entry(const char *prefix, uint32_t unit, uint32_t code) { return eth_dfx_send(prefix, unit, code); }

// Sends one raw frame, exactly as given, out of interface prefix+unit. The steps are fixed: a
// packet socket, the interface index by name, a bind to that index, then one send; each failure
// closes the socket.
int dc_dfx_eth_send_packet(const char *prefix, uint32_t unit, const void *frame, uint32_t len)
{
    if (prefix == nullptr || frame == nullptr) {
        dc_log_msg(kEthLog, "param is NULL\n");
        return kEthParam;
    }
    if (len == 0) {
        dc_log_msg(kEthLog, "invalid data_size: %d\n", static_cast<int>(len));
        return kEthParam;
    }
    const int sock = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (sock < 0) {
        dc_log_msg(kEthLog, "%s%d create socket error!err=%d\n", prefix, static_cast<int>(unit), errno);
        return kEthSocket;
    }
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    // The name is cut to IFNAMSIZ - 1 characters; a cut name fails at the index lookup rather than
    // here.
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s%u", prefix, unit);
    int rc = ioctl(sock, SIOCGIFINDEX, &ifr);
    if (rc != 0) {
        dc_log_msg(kEthLog, "%s%d SIOCGIFINDEX error!\n", prefix, static_cast<int>(unit));
        close(sock);
        // Lookup and bind failures return the call's own result, not a module code.
        return rc;
    }
    sockaddr_ll addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = ifr.ifr_ifindex;
    rc = bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (rc != 0) {
        dc_log_msg(kEthLog, "%s%d bind error!rt=0x%x\n", prefix, static_cast<int>(unit), static_cast<unsigned>(rc));
        close(sock);
        return rc;
    }
    // A short send counts as a failure, like an error, since the frame must go out whole.
    if (send(sock, frame, len, 0) != static_cast<ssize_t>(len)) {
        dc_log_msg(kEthLog, "%s%d send pkt err! errno=%d\n", prefix, static_cast<int>(unit), errno);
        close(sock);
        return kEthSend;
    }
    close(sock);
    return 0;
}

// Accepts only an empty, non-null argument string; any other argument gives 0x4300001. Installs
// statistics first, then prints them.
int dc_dfx_flash_show_status(const char *args)
{
    if (args == nullptr || args[0] != '\0')
        return 0x4300001;
    const int ready = flash_stat_ready();
    if (ready != 0)
        return ready;
    const dc_errcode rc = dc_flash_stat_show();
    if (rc != 0)
        dc_log_msg(kFlashLog, "dc_flash_stat_show error(%d)\n", static_cast<int>(rc));
    return static_cast<int>(rc);
}

// Flash statistics must be installed before the id is read; the id is written through id by
// dc_flash_id_get.
int dc_dfx_norflash_get_chip_id(uint16_t *id)
{
    if (id == nullptr) {
        dc_log_msg(kFlashLog, "param is NULL\n");
        return 0x4300001;
    }
    const int ready = flash_stat_ready();
    if (ready != 0)
        return ready;
    const dc_errcode rc = dc_flash_id_get(id);
    if (rc != 0)
        dc_log_msg(kFlashLog, "dc_flash_id_get error(%d)\n", static_cast<int>(rc));
    return static_cast<int>(rc);
}

// Unlike the NOR path above, reads the id without first installing flash statistics.
int dc_sfc_norflash_get_chip_id(void *id)
{
    if (id == nullptr) {
        dc_log_msg(kFlashLog, "param is NULL\n");
        return 0x4300001;
    }
    const int rc = dc_sfc_flash_id_get(id);
    if (rc != 0)
        dc_log_msg(kFlashLog, "dc_sfc_flash_id_get error(%d)\n", rc);
    return rc;
}

int dc_dfx_sata_show_status(const char *args)
{
    // The SMART buffer is at least 760 bytes even when the struct is smaller, zeroed by calloc,
    // and freed on every path below.
    auto *smart = static_cast<dc_ata_smart_info *>(std::calloc(1, 760 > sizeof(dc_ata_smart_info)
                                                                        ? 760
                                                                        : sizeof(dc_ata_smart_info)));
    if (smart == nullptr) {
        std::printf("stSmartInfo malloc fail\r\n");
        return 0x3600005;
    }
    int rc = 0;
    // As with the other show commands, only an empty argument string is accepted.
    if (args == nullptr || args[0] != '\0') {
        rc = 0x3600001;
    } else {
        dc_ata_identify_info ident;
        std::memset(&ident, 0, sizeof ident);
        uint8_t raw[512] = {};
        // SMART data is read only after the identify data was read and printed; raw receives a
        // 512-byte buffer from the identify call.
        rc = dc_ata_scsi_read_identify_info("/dev/sda", &ident, raw);
        if (rc != 0) {
            dc_log_msg(kSataLog, "dc_ata_scsi_read_identify_info fail=%u\n", static_cast<unsigned>(rc));
        } else {
            dc_ata_printf_identify_info(&ident);
            rc = dc_ata_scsi_get_smart_info("/dev/sda", smart);
            if (rc != 0)
                dc_log_msg(kSataLog, "dc_ata_scsi_get_smart_info fail=%u\n", static_cast<unsigned>(rc));
            else
                dc_ata_printf_smart_info(smart);
        }
    }
    std::free(smart);
    // Returns 0 or the code of the first step that failed.
    return rc;
}

int dc_dfx_gic_show_status(uint32_t irq) { return static_cast<int>(dc_gic_show(irq)); }

// Sends five numbers to the CPU diagnostics driver and dumps the text it writes back into a
// DC_CPUDFX_BUF_SIZE buffer.
int dc_mml_cpudfx_get_info(const char *args)
{
    dc_cpudfx_info_req req;
    std::memset(&req, 0, sizeof req);
    unsigned v[5] = {};
    // args must look like ":1,2,3,4,5": the pattern allows only digits and commas, and sscanf must
    // then fill all five values. Any mismatch returns kEthParam.
    if (args == nullptr || args[0] != ':' ||
        dc_regex_verify(args, "^:[0-9]\\+,[0-9]\\+,[0-9]\\+,[0-9]\\+,[0-9]\\+$") != 0 ||
        std::sscanf(args, ":%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) {
        dc_log_msg(kEthLog, "para error!\n");
        return kEthParam;
    }
    // Zeroed so bytes the driver leaves alone read as 0.
    char *buf = static_cast<char *>(std::calloc(1, DC_CPUDFX_BUF_SIZE));
    if (buf == nullptr)
        return 0x1b30005;
    // The driver gets the buffer's address as an integer together with its length.
    req.buf = reinterpret_cast<uintptr_t>(buf);
    req.len = DC_CPUDFX_BUF_SIZE;
    for (int i = 0; i < 5; ++i)
        req.value[i] = v[i];
    int rc = 0;
    char resolved[PATH_MAX];
    // The device path is resolved first and the result opened with O_NOFOLLOW; an unresolvable
    // path gives 0x1b30007.
    if (realpath("/dev/ng_cpu_dfx0", resolved) == nullptr) {
        rc = 0x1b30007;
    } else {
        const int fd = open(resolved, O_RDWR | O_NOFOLLOW);
        if (fd < 0) {
            dc_log_msg(kEthLog, "Err open!err=%d\n", errno);
            // An open failure returns 0x2b0000d, the same code the NAND setup uses.
            rc = 0x2b0000d;
        } else {
            rc = dc_ioctl3(fd, DC_CPUDFX_REQUEST, &req);
            if (rc != 0)
                dc_log_msg(kEthLog, "Err ioctl!ret=0x%x,err=%d\n", static_cast<unsigned>(rc), errno);
            close(fd);
        }
    }
    if (rc == 0)
        // The driver's text need not be terminated: the last byte stays 0.
        rc = dc_mml_cpudfx_buf_dump(buf, static_cast<uint32_t>(strnlen(buf, DC_CPUDFX_BUF_SIZE - 1)));
    std::free(buf);
    return rc;
}

// Records the NAND statistics file name; zeroing the whole field supplies the terminator the
// memcpy leaves out. Paths of 4096 characters or more are refused. nand_setup reads the file only
// on its first success, so a name set after that is used only for writing.
int dc_set_filename(const char *path)
{
    if (path == nullptr) {
        dc_log_msg(kFileLog, "param is NULL\n");
        return 0x1b10001;
    }
    const size_t len = std::strlen(path);
    if (len > kNandPathField - 1) {
        dc_log_msg(kFileLog, "filepath length error, path: %s, len: %zu\n", path, len);
        return 0x1b10001;
    }
    std::memset(g_nand_file, 0, sizeof g_nand_file);
    std::memcpy(g_nand_file, path, len);
    return 0;
}

// Asks the driver to show its status, then fetches current counts and prints stored + current per
// counter, e.g. stored 10 and current 5 give "eraseTimes is 0xf". Only an empty argument string is
// accepted.
int dc_dfx_nand_show_status(const char *args)
{
    if (args == nullptr || args[0] != '\0')
        return 0x2b00001;
    if (!nand_ready())
        return 0x2b0000f;
    int rc = nand_request(DC_NAND_DFX_SHOW, nullptr);
    if (rc != 0)
        return rc;
    rc = nand_request(DC_NAND_DFX_INFO, &g_info.current);
    if (rc != 0)
        return rc;
    for (const StatRow &row : g_astTable)
        dc_mml_scmd_printf("%s is 0x%x\n", row.key, *row.stored + *row.current);
    return 0;
}

// rec is zeroed before the request, so bytes the driver does not fill come back 0; only the first
// 5 of its 16 id bytes go to the caller.
int dc_dfx_nand_get_chip_id(uint32_t chip, void *id)
{
    if (!nand_ready())
        return 0x2b0000f;
    struct {
        uint32_t chip;
        uint8_t id[16];
    } rec;
    std::memset(&rec, 0, sizeof rec);
    rec.chip = chip;
    const int rc = nand_request(DC_NAND_DFX_CHIP_ID, &rec);
    if (id == nullptr) {
        dc_log_msg(kNandLog, "id is null pointer!\n");
        return 0x2b00001;
    }
    std::memcpy(id, rec.id, 5);
    return rc;
}

// info must hold at least DC_NAND_DFX_INFO_SIZE bytes; they are cleared before the driver fills
// them.
int dc_dfx_nand_get_info(void *info)
{
    if (info == nullptr)
        return 0x2b00001;
    if (!nand_ready())
        return 0x2b0000f;
    std::memset(info, 0, DC_NAND_DFX_INFO_SIZE);
    return nand_request(DC_NAND_DFX_INFO, info);
}

// Clears only the first byte of info before the request.
int dc_dfx_nand_get_pin_err_info(void *info)
{
    if (info == nullptr)
        return 0x2b00001;
    if (!nand_ready())
        return 0x2b0000f;
    std::memset(info, 0, 1);
    return nand_request(DC_NAND_DFX_PIN_ERR, info);
}

// Fetches current counts, sets fresh = stored + current and rewrites the statistics file with
// them. stored is not changed here, so a second call writes the file's original counts plus the
// newest driver counts, not a doubled sum.
int dc_set_nand_flash_new_stainfo(void)
{
    if (!nand_ready())
        return 0x2b0000f;
    const int rc = nand_request(DC_NAND_DFX_INFO, &g_info.current);
    if (rc != 0)
        return rc;
    for (const StatRow &row : g_astTable)
        *row.fresh = *row.stored + *row.current;
    // wb+ truncates the file before the new block is written.
    FILE *f = std::fopen(g_nand_file, "wb+");
    if (f == nullptr)
        return 7;
    char *block = static_cast<char *>(std::calloc(1, DC_NAND_STAT_BLOCK));
    if (block == nullptr) {
        std::fclose(f);
        return 5;
    }
    // Key and count are written with no separator, e.g. "eraseTimes15 eraseErrTimes2", the form
    // scan_key reads back. The text is limited to 200 bytes; calloc leaves the rest of the block
    // zero.
    const int n = std::snprintf(block, 200, "%s%u %s%u", g_astTable[0].key, *g_astTable[0].fresh, g_astTable[1].key,
                                *g_astTable[1].fresh);
    if (n < 0 || n >= 200)
        dc_log_msg(kNandInfo, "sprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(n));
    // The whole block goes out, padding included, so the file holds one full block; the write
    // result is not checked and 0 is returned.
    std::fwrite(block, 1, DC_NAND_STAT_BLOCK, f);
    std::fflush(f);
    std::fclose(f);
    std::free(block);
    return 0;
}

// Creates or truncates the file at path, then keeps the name for the storage readers if it is
// shorter than 4097 characters.
int dc_create_storage_file(const char *path)
{
    if (path == nullptr) {
        std::printf("%s: param is NULL\n", "dc_create_storage_file");
        return 1;
    }
    const size_t len = std::strlen(path);
    FILE *f = dc_fopen_s(path, static_cast<uint32_t>(len + 1), "wb+");
    if (f == nullptr)
        return 7;
    std::fclose(f);
    if (len >= kStoragePathField)
        return 7;
    std::memset(g_storage_file, 0, sizeof g_storage_file);
    std::memcpy(g_storage_file, path, len);
    return 0;
}

// Reads the count after the last occurrence of key in the first block of the storage file. *value
// is zeroed first, so a missing key, a short file or any later error leaves 0; a missing key still
// returns 0.
int dc_get_flash_last_stainfo(const char *key, uint32_t *value)
{
    if (value == nullptr)
        return 1;
    *value = 0;
    if (key == nullptr)
        return 1;
    // 3 means no storage file has been set.
    if (g_storage_file[0] == '\0')
        return 3;
    FILE *f = std::fopen(g_storage_file, "rb");
    if (f == nullptr)
        return 7;
    char *block = static_cast<char *>(std::calloc(1, DC_STORAGE_STAT_BLOCK + 1));
    if (block == nullptr) {
        std::fclose(f);
        return 5;
    }
    int rc = read_block(f, block);
    if (rc == 0 && !scan_key(block, key, value))
        rc = 1;
    std::free(block);
    std::fclose(f);
    return rc;
}

// Replaces the count after the first occurrence of key in the first block and writes the changed
// block to the file's end.
int dc_set_flash_new_stainfo(const char *key, uint32_t value)
{
    if (key == nullptr || key[0] == '\0')
        return 1;
    // The buffer is at least PATH_MAX bytes, the size realpath needs for its output.
    char *resolved = static_cast<char *>(dc_malloc_zero(kStoragePathField > PATH_MAX ? kStoragePathField : PATH_MAX, 0));
    if (resolved == nullptr) {
        std::printf("dc_malloc_zero err, errno:%d\n", errno);
        return 5;
    }
    FILE *f = nullptr;
    // The stored name is resolved to a real path that must still fit kStoragePathField; "ab+"
    // allows reading from the start while every write goes to the end.
    if (g_storage_file[0] == '\0' || realpath(g_storage_file, resolved) == nullptr ||
        std::strlen(resolved) >= kStoragePathField || (f = std::fopen(resolved, "ab+")) == nullptr) {
        dc_free(resolved);
        return 7;
    }
    dc_free(resolved);
    char *block = static_cast<char *>(std::calloc(1, DC_STORAGE_STAT_BLOCK + 1));
    if (block == nullptr) {
        std::fclose(f);
        return 5;
    }
    std::rewind(f);
    int rc = read_block(f, block);
    if (rc == 0) {
        // Only the first occurrence is edited; a key absent from the block writes nothing and
        // returns 0.
        char *at = std::strstr(block, key);
        if (at != nullptr) {
            // The number lands after the key, with its terminator, only
            // when both fit in the block: a cut number would be wrong.
            at += std::strlen(key);
            // room counts bytes from just after the key to the block's end; e.g. 5 bytes left fit
            // 1234 (4 digits and terminator) but not 12345.
            const size_t room = static_cast<size_t>(block + DC_STORAGE_STAT_BLOCK - at);
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%u", value);
            if (static_cast<size_t>(n) + 1 <= room)
                std::memcpy(at, text, static_cast<size_t>(n) + 1);
            // In append mode the block lands after the existing content whatever the seek; a
            // failed seek or short write returns 7.
            if (std::fseek(f, 0, SEEK_END) != 0 || std::fwrite(block, 1, DC_STORAGE_STAT_BLOCK, f) != DC_STORAGE_STAT_BLOCK)
                rc = 7;
            std::fflush(f);
        }
    }
    std::free(block);
    std::fclose(f);
    return rc;
}

// Records tx and rx packet counts for the ports selected by mask bits 0 to 7 as one ETH_STAT
// patrol record.
int dc_patrol_record_eth_statistics(uint32_t mask)
{
    dc_eth_stat_entry entries[8];
    uint32_t count = 0;
    uint32_t port = 0;
    // port counts set bits, not bit positions: mask 0x5 queries ports 0 and 1, not 0 and 2.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        dc_eth_statistics st;
        std::memset(&st, 0, sizeof st);
        // Each port is tried under the "ZoFE" prefix and then "eth"; a port neither answers for is
        // left out, and counts are cut to 32 bits.
        if (dc_eth_get_statistics("ZoFE", port, &st) == 0 || dc_eth_get_statistics("eth", port, &st) == 0)
            entries[count++] = {port, static_cast<uint32_t>(st.tx_packets), static_cast<uint32_t>(st.rx_packets)};
        ++port;
    }
    // No record is made when no port answered.
    if (count == 0)
        return 0;
    dc_patrol_rec rec;
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(rec.name, sizeof rec.name, "%s", "ETH_STAT");
    // Length in bytes of the filled entries; data points at the stack array, which lives until
    // dc_patrol_record returns.
    rec.len = static_cast<uint16_t>(count * sizeof(dc_eth_stat_entry));
    rec.data = entries;
    return dc_patrol_record(&rec);
}
