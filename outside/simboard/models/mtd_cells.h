// The cells of one simulated MTD partition: a file under /run/varda/flash,
// mapped shared, so that every process of the board sees one flash and a
// killed process leaves what it had programmed.  Private to the MTD models.
#pragma once

#include <varda_sim/mtd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

struct MtdDevice::Impl {
    // Geometry.
    uint64_t size = 0;
    uint32_t erase = 0;
    uint32_t page = 0;      // write size
    uint32_t oob = 0;
    uint32_t blocks = 0;
    uint32_t ppb = 0;       // pages per block
    uint32_t pages = 0;
    bool nand = false;

    // The mapped file: header (with the stuck-bit table), data, OOB of
    // every page, bad-block table (one byte a block), ECC-broken pages (one
    // byte a page), weak pages (corrected bits on every read, one byte a
    // page).  Data and OOB cells are kept inverted, so that erased flash is
    // all zero: a hole in the file, costing neither disk nor memory.
    int fd = -1;
    uint8_t *base = nullptr;
    std::size_t map_len = 0;
    uint8_t *data = nullptr;
    uint8_t *oob_area = nullptr;
    uint8_t *bbt = nullptr;
    uint8_t *broken = nullptr;
    uint8_t *weak = nullptr;
    uint8_t *programmed = nullptr;  // bit 0 since the erase, bit 1 twice
    uint8_t *oob_of(uint32_t p) const { return oob_area + static_cast<std::size_t>(p) * oob; }

    mutable std::mutex mu;  // everything below, and the cells

    // Per-boot state.
    MtdEccStats stats;
    bool cut = false;

    // Faults.
    struct PageFault {
        unsigned bits = 0;         // corrected bit flips; 0 with uncorrectable
        bool uncorrectable = false;
        unsigned reads = 0;        // 0: until erased
    };
    std::map<uint32_t, PageFault> page_faults;
    struct BlockFault {
        int err = 0;
        unsigned times = 0;        // 0: always
        unsigned after = 0;        // requests let through first
    };
    std::map<uint32_t, BlockFault> erase_faults;
    std::map<uint32_t, BlockFault> write_faults;
    std::map<uint32_t, BlockFault> read_faults;
    bool refuse64 = false;
    // Wear and driver behaviours (mtd_wear.cpp).
    std::map<uint32_t, PageFault> oob_faults;  // ECC over the OOB free bytes
    std::map<uint32_t, int> bad_query_faults;  // MEMGETBADBLOCK by block
    std::map<uint32_t, int> mark_bad_faults;   // MEMSETBADBLOCK by block
    bool ecc_on_read = false;                  // read() reports EUCLEAN / EBADMSG

    // Pages programmed by the request in flight: a page's data and OOB in
    // one request are one program.
    std::set<uint32_t> request_pages;
    void begin_request() { request_pages.clear(); }
    void note_program(uint32_t p);

    // Power cut.  end_if_cut ends the process once a cut asked for it has
    // come (the request that met it is over).
    void end_if_cut() const;
    bool end_process = false;
    bool armed = false;
    uint64_t budget = 0;
    uint32_t rng = 1;
    CutPage cut_page = CutPage::Garbled;
    // The rest of a NAND page (or of a NOR write buffer) that a cut met:
    // `cells` to receive `n` bytes of `src`, as set_cut_page says; whether
    // the page now fails ECC.
    bool cut_rest(uint8_t *cells, const uint8_t *src, std::size_t n);
    uint64_t worn = 0;

    std::vector<MtdOp> ops;

    // Sets up the cells from `file`; false (after a line on stderr) when it
    // cannot.  Keeps the file's state when the geometry matches and not
    // `fresh`.
    bool attach(const MtdConfig &cfg, const std::string &file);
    void detach();
    void format();          // erased, all blocks good
    void count_bad();       // stats.badblocks from the table

    // How many of `n` bytes of programming or erasing may happen before the
    // cut; arms the cut when fewer.
    uint64_t allow(uint64_t n);
    uint8_t noise();
    // A fault for `block` in `faults`: its errno, counted down; 0 when none.
    static int take_fault(std::map<uint32_t, BlockFault> &faults, uint32_t block);

    // The rules, under mu.  Results: bytes or 0, or -errno.
    int64_t read(uint8_t *out, uint64_t off, uint64_t len);
    int64_t program(const uint8_t *src, uint64_t off, uint64_t len);
    int program_oob(const uint8_t *src, uint32_t p, uint32_t at, uint32_t len);
    int read_oob(uint8_t *out, uint32_t p, uint32_t at, uint32_t len);
    int erase_range(uint64_t start, uint64_t len, uint32_t unit);

    // Inverted cells: what a cell reads, and programming and erasing it.
    static void cells_out(uint8_t *out, const uint8_t *cells, std::size_t n);
    static void cells_in(uint8_t *cells, const uint8_t *bytes, std::size_t n);
    static void cells_program(uint8_t *cells, const uint8_t *src, std::size_t n);
    static void cells_erase(uint8_t *cells, std::size_t n);

    // Wear (mtd_wear.cpp), under mu.  Stuck bits of [off, off + len) forced
    // after an erase or program there.
    void apply_stuck(uint64_t off, uint64_t len);
    // Corrected bits of a weak page on every read of its data.
    unsigned weak_bits(uint32_t p) const { return weak[p]; }
    // ECC accounting of one OOB read of page p.
    void oob_ecc(uint32_t p);
    // A failure set for a bad-block request on `block`: its errno, or 0.
    int bad_block_fault(bool query, uint32_t block) const;
    // The wear faults that clear_faults drops (stuck bits and weak pages
    // are the flash's own and stay).
    void clear_wear_faults();

    // NOR faults (mtd_nor_faults.cpp), under mu: the char device's read,
    // program and erase through an aliased address line, unstable reads
    // and erase disturb.
    uint64_t alias_mask = 0;
    struct Unstable {
        unsigned after = 0;  // reads still left alone
        unsigned reads = 0;  // reads still to disturb or pass
        bool flip = true;    // whether the next of them flips
    };
    std::map<uint64_t, Unstable> unstable;
    std::map<uint32_t, bool> disturb;  // blocks whose next sector erase disturbs
    int64_t read_faulty(uint8_t *out, uint64_t off, uint64_t len);
    int64_t program_faulty(const uint8_t *src, uint64_t off, uint64_t len);
    int erase_faulty(uint64_t start, uint64_t len, uint32_t unit);
    void clear_nor_faults();
};

}  // namespace varda::sim
