// Simulated MTD flash: NOR and NAND partitions served at /dev/mtdN (char
// major 90, minor 2N), with /proc/mtd and /sys/class/mtd/mtdN/* as the
// kernel gives them, and the board's flash information nodes.
//
// A partition keeps its contents, OOB and bad-block table in a file under
// /run/varda/flash, so its state outlives a killed process: a later process
// that adds a partition with the same index and geometry sees it.
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace varda::sim {

// MEMGETINFO types and flags as the kernel reports them.
inline constexpr uint8_t kMtdNorFlash = 3;
inline constexpr uint8_t kMtdNandFlash = 4;
inline constexpr uint8_t kMtdMlcNandFlash = 8;
inline constexpr uint32_t kMtdWriteable = 0x400;
inline constexpr uint32_t kMtdBitWriteable = 0x800;
// The board's own MEMGETINFO flag bits.
inline constexpr uint32_t kMtdSector4k = 0x4;   // 4096-byte sector erase
inline constexpr uint32_t kMtdSpiFlash = 0x8;   // SPI flash

inline constexpr const char *kMtdStateDir = "/run/varda/flash";
inline constexpr int kMtdMaxDevices = 64;  // /dev/mtd0 .. /dev/mtd63
inline constexpr unsigned kMtdMaxStuckBits = 64;
// Exit status of a process that power_cut_after(..., true) ended.
inline constexpr int kMtdCutExitStatus = 86;

struct MtdConfig {
    std::string name;               // partition name (/proc/mtd, sysfs)
    uint8_t type = kMtdNorFlash;    // NAND rules for kMtdNandFlash and kMtdMlcNandFlash
    // Bytes; a multiple of erase_size.  Up to 64 GiB in a 64-bit process
    // (erased flash costs nothing), 4 GiB - 1 in a 32-bit one.
    uint64_t size = 0;
    uint32_t erase_size = 0x10000;
    uint32_t write_size = 0;        // 0: 1 for NOR, 2048 for NAND
    uint32_t oob_size = 0;          // OOB bytes per page (NAND only; 0 allowed)
    // MEMGETINFO flags; kMtdWriteable and, for NOR, kMtdBitWriteable are
    // always set.  Add kMtdSector4k / kMtdSpiFlash for the board's bits.
    uint32_t flags = 0;
    int index = -1;                 // N of /dev/mtdN; -1: the lowest free
    // Start erased with a good bad-block table even when a file of an
    // earlier process with the same geometry exists.
    bool fresh = false;
};

// MTD ECC counters (struct mtd_ecc_stats).
struct MtdEccStats {
    uint32_t corrected = 0;
    uint32_t failed = 0;
    uint32_t badblocks = 0;
    uint32_t bbtblocks = 0;
};

// One erase or program that reached the flash (after the checks).
struct MtdOp {
    enum class Kind { Erase, Write, WriteOob };
    Kind kind;
    uint64_t offset;  // bytes; for WriteOob the page's offset
    uint64_t len;     // bytes; for WriteOob the OOB bytes
    bool operator==(const MtdOp &) const = default;
};

class MtdDevice : public Device {
public:
    // Use add_mtd; a model made here serves nothing until installed.
    explicit MtdDevice(const MtdConfig &cfg);
    ~MtdDevice() override;

    // Bus side: the MTD character device.
    int open(int flags) override;
    ssize_t read(void *buf, std::size_t len, off_t off) override;
    ssize_t write(const void *buf, std::size_t len, off_t off) override;
    int ioctl(unsigned long request, void *arg) override;
    off_t size() const override;
    dev_t rdev() const override;

    // Test side.  Geometry as resolved (write_size filled in).
    const MtdConfig &config() const { return cfg_; }
    unsigned index() const { return static_cast<unsigned>(cfg_.index); }
    bool is_nand() const;
    uint32_t block_count() const;
    uint32_t pages_per_block() const;
    uint32_t page_count() const;
    const std::string &backing_file() const { return file_; }
    bool ok() const;  // false when the backing file could not be made

    // Contents as they are in the cells, bypassing every rule and fault.
    std::vector<uint8_t> raw(uint64_t off, std::size_t len) const;
    void set_raw(uint64_t off, std::span<const uint8_t> bytes);
    std::vector<uint8_t> raw_oob(uint32_t page) const;
    void set_raw_oob(uint32_t page, std::span<const uint8_t> bytes);
    // Every block and OOB 0xFF; bad blocks stay.
    void erase_all();

    // Bad-block table (kept with the contents).
    void set_bad(uint32_t block, bool bad = true);
    bool is_bad(uint32_t block) const;

    // ECC faults on a NAND page, for `reads` reads of it (0: until its
    // block is erased).  Bit flips are corrected: reads give the right data
    // and count `bits` in corrected.  An uncorrectable page reads with bits
    // flipped and counts one in failed.  MEMREADOOB reports neither, as the
    // kernel does.
    void inject_bitflips(uint32_t page, unsigned bits, unsigned reads = 0);
    void inject_uncorrectable(uint32_t page, unsigned reads = 0);
    MtdEccStats ecc_stats() const;

    // Erases of `block`, or programs (data or OOB) into it, fail with `err`
    // (the cells are left as they were) the next `times` times (0: always),
    // once `after` such requests have gone through unharmed (a block that
    // wears out in the middle of a test).
    void fail_erase(uint32_t block, int err = EIO, unsigned times = 0, unsigned after = 0);
    void fail_write(uint32_t block, int err = EIO, unsigned times = 0, unsigned after = 0);
    // read() of data in `block` fails the same way (nothing is handed over):
    // a transient error of the driver or the bus, not of the cells.
    void fail_read(uint32_t block, int err = EIO, unsigned times = 0, unsigned after = 0);
    void clear_faults();

    // MEMERASE64, MEMREADOOB64, MEMWRITEOOB64 and MEMWRITE fail with ENOTTY,
    // as on an old kernel.
    void refuse_64bit_requests(bool on = true);

    // Power cut: after `bytes` more bytes of programming or erasing (data,
    // OOB and erased bytes all count), the operation in flight stops: the
    // bytes before the cut are done; the rest of the unit in flight (a NAND
    // page, which then fails ECC until erased; a NOR 256-byte write buffer;
    // an erase block or sector) is left half done with pseudo-random bits
    // (seeded by `seed`); the call fails with EIO.  An operation that ends
    // exactly at the cut succeeds.  Until power_on, every call fails (open
    // with ENODEV, the rest with EIO).  0 cuts now.  With end_process, the
    // calling process ends with kMtdCutExitStatus as soon as the request
    // that met the cut returns, as a board that lost power runs nothing
    // more (the cells are in the shared file).
    void power_cut_after(uint64_t bytes, uint32_t seed = 1, bool end_process = false);
    // What a cut inside a NAND page program (data or OOB) leaves of the rest
    // of that page.  Garbled, the default: a pseudo-random part of the bits
    // the program was to clear, and the page fails ECC until erased.  The
    // other two read clean, as where the ECC bytes give no sign: FirstBytes
    // leaves the rest erased (a cut in the data leaves the OOB erased too);
    // SomeBits leaves a pseudo-random part of the bits to clear.  Either way
    // every 0 bit of the page is a 0 bit of what was being programmed.
    enum class CutPage { Garbled, FirstBytes, SomeBits };
    void set_cut_page(CutPage how);
    bool power_is_cut() const;
    // Back up, as after a reboot: the cells as the cut left them, ECC
    // counters from 0, bad-block table kept, injected faults kept.
    void power_on();
    // Bytes programmed or erased since the model was made: a test measures
    // an operation with it, then cuts at every byte of it.
    uint64_t worn_bytes() const;

    // ---- Wear and driver behaviours (NAND) ----
    // A data bit that erasing cannot set (`value` false: stuck at 0) or that
    // programming cannot clear (true: stuck at 1).  Kept in the partition's
    // file, as worn cells stay worn; at most kMtdMaxStuckBits.
    void stick_bit(uint64_t off, unsigned bit, bool value);
    // A page that reads with `bits` corrected bits on every read of its
    // data, erased or not (0 heals it).  Kept in the partition's file.
    void set_weak_page(uint32_t page, unsigned bits);
    // ECC over the OOB free bytes: a MEMREADOOB of the page counts `bits`
    // in corrected, or one failure, for `reads` reads (0: until erased).
    void inject_oob_bitflips(uint32_t page, unsigned bits, unsigned reads = 0);
    void inject_oob_uncorrectable(uint32_t page, unsigned reads = 0);
    // read() of pages that needed correction hands the data over and fails
    // with EUCLEAN; of an uncorrectable page with EBADMSG, as some drivers do.
    void report_ecc_on_read(bool on = true);
    // MEMGETBADBLOCK or MEMSETBADBLOCK for `block` alone fails with `err`.
    void fail_bad_block_query(uint32_t block, int err = EIO);
    void fail_mark_bad(uint32_t block, int err = EIO);

    // ---- Faults of a NOR chip ----
    // An address line shorted away: every read, program and erase of an
    // address with bit `line` set reaches the address with it cleared.
    void alias_address_line(unsigned line);
    // Unstable reads: of the next `reads` reads covering `off` (after
    // `after` reads of it that are left alone), every other one, starting
    // with the first, comes back with bit 0 of that byte flipped.
    void inject_unstable_reads(uint64_t off, unsigned reads, unsigned after = 0);
    // Erase disturb: the next sector erase inside `block` flips bit 0 of the
    // first byte of the next sector (of the one before, for the last).
    void disturb_next_sector_erase(uint32_t block);

    // Erases and programs done, oldest first.
    std::vector<MtdOp> ops() const;
    void clear_ops();
    // NAND pages programmed again without an erase of their block between
    // (a page's data and OOB in one request count once), in page order.
    // Kept in the partition's file, so programs of every process count;
    // a page half erased by a cut counts as programmed.
    std::vector<uint32_t> twice_programmed() const;
    void clear_twice_programmed();

    // Board files: `node /dev/mtdN mtd index=N name=<name> size=
    // erasesize= [type=nor|nand|mlc-nand] [writesize=] [oobsize=] [flags=]
    // [bad=<block>[,<block>...]] [fresh=1]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

    struct Impl;

private:
    MtdConfig cfg_;
    std::string file_;
    std::unique_ptr<Impl> impl_;
};

// Serves /dev/mtdN for `cfg` (replacing a partition of that index) and
// lists it in /proc/mtd and /sys/class/mtd.  Check ok() on the result.
MtdDevice &add_mtd(const MtdConfig &cfg);
MtdDevice *find_mtd(unsigned index);
MtdDevice *find_mtd(const std::string &name);
void remove_mtd(unsigned index);
// Every partition (the backing files stay).
void clear_mtd();
// What /proc/mtd reads now.
std::string proc_mtd_text();

// /dev/nb_mtd: erase, write and read of a partition found by name.  Writes
// keep the rest of each touched block (read, erase, program).  A request
// for an unknown name fails with ENODEV, one outside the partition with
// EINVAL, a null buffer with EFAULT.
struct NbMtdRequest {
    enum class Kind { Erase, Write, Read };
    Kind kind;
    std::string name;              // as read up to name_len bytes
    uint32_t name_len = 0;
    uint32_t offset = 0;
    uint32_t len = 0;
    uint32_t flag = 0;             // write only
    bool buf_null = false;
    std::vector<uint8_t> data;     // write: the bytes sent
};

class NbMtdDevice : public Device {
public:
    int ioctl(unsigned long request, void *arg) override;
    std::vector<NbMtdRequest> requests();
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    std::mutex mu_;
    std::vector<NbMtdRequest> requests_;
};
NbMtdDevice &add_nb_mtd();  // at /dev/nb_mtd

// The NOR driver's information node (/dev/cfi_info0, /dev/spi_flash_info0):
// ioctl 0xFF010000 gives the 168-byte statistics record, 0xFF010001 the
// 2-byte chip id, 0xFF010006 the wear monitor (a 32-byte header whose first
// word is the block count, then one 32-byte record a block).  The SPI flash controller node (/dev/spi_flash_dev0):
// 0xFF010001 gives a 12-byte id.
class FlashInfoDevice : public Device {
public:
    static constexpr std::size_t kRecordSize = 168;
    explicit FlashInfoDevice(std::size_t id_size = 2) : id_(id_size, 0) {}
    int ioctl(unsigned long request, void *arg) override;

    // Test side.
    void set_counter(unsigned word, uint32_t value);   // word 0..41
    void set_record(std::span<const uint8_t> bytes);   // up to 168 bytes
    void set_id(std::span<const uint8_t> bytes);       // up to the id size
    bool has_stats() const { return id_.size() == 2; }
    struct MonitorRecord {
        uint32_t erase_min, erase_max, erase_count, erase_total;
        uint32_t write_min, write_max, write_count, write_total;
    };
    // The monitor's records; the header's count follows them unless set
    // apart afterwards.
    void set_monitor(std::vector<MonitorRecord> records);
    void set_monitor_count(uint32_t count);

    // `flash-info [id=0xNNNN]`, `spi-flash-dev [id=<24 hex digits>]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);
    static std::unique_ptr<Device> spi_dev_from_params(const ModelParams &params);

private:
    std::mutex mu_;
    std::array<uint8_t, kRecordSize> record_{};
    std::vector<uint8_t> id_;
    std::vector<MonitorRecord> monitor_;
    uint32_t monitor_count_ = 0;
};
FlashInfoDevice &add_flash_info(const std::string &path = "/dev/cfi_info0");
FlashInfoDevice &add_spi_flash_dev();  // at /dev/spi_flash_dev0, 12-byte id

}  // namespace varda::sim
