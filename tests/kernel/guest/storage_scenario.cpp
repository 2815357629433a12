/*
 * Runs the storage steps in a fixed order and writes each observation as one "key value" line, so
 * that two runs of the scenario can be compared line by line. A Record collects the lines. The
 * NAND part runs before the flash part, and both use slot 0. Each part creates its device, stops
 * early if creation fails, and deletes the device at its end. Page-level NAND steps call the
 * driver's interface directly, while block, status and ECC steps go through the dc_nand_* calls.
 * Adding, removing or reordering a put shifts every later line of the record.
 */
#include "storage_scenario.h"

#include <varda/checksum.h>
#include <varda/flash.h>
#include <varda/nand.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace storage_scenario {
namespace {

using Bytes = std::vector<uint8_t>;

// Keys must not contain a space, because each line is split at its first space when the record is
// read back.
class Record {
public:
    void put(const std::string &key, const std::string &value) { out_ << key << ' ' << value << '\n'; }
    void code(const std::string &key, uint32_t rc) { put(key, hex(rc)); }
    // Records the result code and the CRC-32 (seed 0) of the buffer instead of its bytes. The CRC
    // covers whatever the call left in the buffer, even when the call failed.
    void data(const std::string &key, uint32_t rc, const Bytes &b)
    {
        put(key, hex(rc) + " crc " + hex(dc_crc32(0, b.data(), static_cast<uint32_t>(b.size()))));
    }
    // Writes two lowercase hex digits per byte with no separator. With n of zero the value is
    // empty and the line is just the key and a space.
    void bytes(const std::string &key, const uint8_t *b, size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            char x[3];
            std::snprintf(x, sizeof(x), "%02x", b[i]);
            s += x;
        }
        put(key, s);
    }
    // Sixteen chars hold "0x", up to eight hex digits and the terminator.
    static std::string hex(uint32_t v)
    {
        char x[16];
        std::snprintf(x, sizeof(x), "0x%x", v);
        return x;
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Byte i is seed + 7*i + i/256, truncated to 8 bits. Since 7*256 is 0 mod 256, the i>>8 term keeps
// 256-byte runs from repeating: with seed 1, byte 0 is 0x01 and byte 256 is 0x02.
Bytes pattern(size_t len, uint8_t seed)
{
    Bytes b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// MEMGETINFO as the node answers it.
void mtd_info(Record &r, const std::string &key, const char *path)
{
    // "unavailable" covers both a failed open and a failed ioctl. The descriptor is closed on both
    // paths whenever open succeeded.
    const int fd = open(path, O_RDONLY);
    mtd_info_user info{};
    if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0) {
        r.put(key, "unavailable");
    } else {
        std::ostringstream s;
        s << "type " << unsigned(info.type) << " flags " << Record::hex(info.flags) << " size "
          << Record::hex(info.size) << " erasesize " << Record::hex(info.erasesize) << " writesize "
          << Record::hex(info.writesize) << " oobsize " << Record::hex(info.oobsize);
        r.put(key, s.str());
    }
    if (fd >= 0)
        close(fd);
}

void ecc(Record &r, const std::string &key, uint32_t slot)
{
    // Zero-initialised, so a failing call still prints zero counts next to its result code.
    dc_nand_ecc_stats s{};
    const dc_errcode rc = dc_nand_get_ecc_stats(slot, &s);
    r.put(key, Record::hex(rc) + " corrected " + std::to_string(s.corrected) + " failed " +
                   std::to_string(s.failed) + " badblocks " + std::to_string(s.badblocks));
}

void nand(Record &r)
{
    constexpr uint32_t slot = 0;
    mtd_info(r, "nand.info", kNandPath);
    dc_nand_mtd_cfg cfg{kNandPath};
    const dc_dev_cfg dev{dc_nand_mtd_install, &cfg};
    const dc_errcode made = dc_new_nand(slot, &dev);
    r.code("nand.new", made);
    if (made)
        return;

    // All five start at zero, so a getter that fails without writing its value shows 0 in
    // nand.geometry.
    uint32_t blocks = 0, block = 0, page = 0, oob = 0, with_oob = 0;
    r.code("nand.block_num", dc_nand_get_block_num(slot, &blocks));
    r.code("nand.block_size", dc_nand_get_block_size(slot, &block));
    r.code("nand.page_size", dc_nand_get_page_size(slot, &page));
    r.code("nand.oob_size", dc_nand_get_oob_size(slot, &oob));
    r.code("nand.block_size_with_oob", dc_nand_get_block_size_with_oob(slot, &with_oob));
    r.put("nand.geometry", std::to_string(blocks) + " " + Record::hex(block) + " " + Record::hex(page) + " " +
                               Record::hex(oob) + " " + Record::hex(with_oob));
    // Guards the division below and the buffer sizes. If page were larger than block, a block
    // would hold zero pages.
    if (!blocks || !block || !page || page > block)
        return;
    // pages are reached through the driver, as the NAND test engine does
    dc_nand_interf *op = g_nand_interf[slot];
    // With the scenario's constants this is 0x4000 / 512 = 32. It also serves as the first
    // out-of-range page index further down.
    const uint32_t pages = block / page;

    // Entries look like " 3:0x0/1" and are added only for blocks whose status call fails or
    // reports bad. The value is empty when there are none.
    std::string bad_list;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint32_t bad = 0;
        const dc_errcode rc = dc_nand_get_block_status(slot, b, &bad);
        if (rc || bad)
            bad_list += " " + std::to_string(b) + ":" + Record::hex(rc) + "/" + std::to_string(bad);
    }
    r.put("nand.bad_blocks", bad_list);
    ecc(r, "nand.ecc.start", slot);

    // Every block is erased, including the bad and weak ones, so each erase's own result is
    // recorded.
    for (uint32_t b = 0; b < blocks; ++b)
        r.code("nand.erase." + std::to_string(b), dc_nand_erase_block(slot, b));

    // a whole block written and verified, then read back
    const Bytes data = pattern(block, 1);
    // This block-sized pattern is reused below, and its first page supplies the page writes.
    r.code("nand.write_block.1", dc_nand_write_block(slot, 1, data.data()));
    Bytes back(block);
    r.data("nand.read_block.1", dc_nand_read_block(slot, 1, back.data()), back);

    // a block whose first page does not program
    r.code("nand.write_block.7", dc_nand_write_block(slot, kNandWeakPageBlock, data.data()));
    Bytes one(page);
    // The buffer is zeroed before each read, so a read that fills nothing yields the CRC of zeros.
    for (uint32_t p : {0u, 1u}) {
        std::fill(one.begin(), one.end(), 0);
        r.data("nand.read_page.7." + std::to_string(p), op->read_page(op, kNandWeakPageBlock, p, one.data()),
               one);
    }

    // bad blocks: read, program
    std::fill(one.begin(), one.end(), 0);
    r.data("nand.read_page.bad.3", op->read_page(op, 3, 0, one.data()), one);
    r.code("nand.write_page.bad.5", op->write_page(op, 5, 0, data.data()));

    // a page with OOB: ones over the ECC bytes of the small-page layout
    // (0-7), a pattern in the free bytes (8-15)
    Bytes with(page + oob, 0xFF);
    const Bytes free_bytes = pattern(oob, 0x40);
    std::copy(data.begin(), data.begin() + page, with.begin());
    // Free bytes take the pattern's values at the same offsets (8 to 15). When oob is 8 or less
    // the loop does nothing and the OOB stays all ones.
    for (uint32_t i = 8; i < oob; ++i)
        with[page + i] = free_bytes[i];
    r.code("nand.write_page_oob.2.0", op->write_page_oob(op, 2, 0, with.data()));
    Bytes got(page + oob, 0);
    const dc_errcode rc = op->read_page_oob(op, 2, 0, got.data());
    r.data("nand.read_page_oob.2.0.data", rc, Bytes(got.begin(), got.begin() + page));
    // Clamped so an OOB area shorter than 8 bytes is not overrun.
    r.bytes("nand.read_page_oob.2.0.oob_ecc", got.data() + page, oob < 8 ? oob : 8);
    if (oob > 8)
        r.bytes("nand.read_page_oob.2.0.oob_free", got.data() + page + 8, oob - 8);
    // an erased page's OOB
    std::fill(got.begin(), got.end(), 0);
    // Block 4 was erased above and has not been written since.
    r.code("nand.read_page_oob.4.0", op->read_page_oob(op, 4, 0, got.data()));
    r.bytes("nand.read_page_oob.4.0.oob", got.data() + page, oob);

    // outside the partition
    r.code("nand.read_page.past_end", op->read_page(op, blocks, 0, one.data()));
    r.code("nand.read_page.past_block", op->read_page(op, 0, pages, one.data()));
    r.code("nand.erase.past_end", dc_nand_erase_block(slot, blocks));

    // a block marked bad
    r.code("nand.mark_bad.10", dc_nand_mark_block_bad(slot, 10));
    uint32_t bad = 0;
    r.code("nand.status.10", dc_nand_get_block_status(slot, 10, &bad));
    r.put("nand.status.10.bad", std::to_string(bad));
    // Erasing a block right after marking it bad records how a marked block answers an erase.
    r.code("nand.erase.10.marked", dc_nand_erase_block(slot, 10));
    ecc(r, "nand.ecc.end", slot);
    // Deleting releases slot 0. A later run of this scenario creates the device again.
    r.code("nand.delete", dc_delete_nand(slot));
}

void flash(Record &r)
{
    constexpr uint32_t slot = 0;
    mtd_info(r, "flash.info", kFlashPath);
    dc_flash_mtd_cfg cfg{1, {kFlashPath}};
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    const dc_errcode made = dc_new_flash(slot, &dev);
    r.code("flash.new", made);
    if (made)
        return;
    uint32_t v = 0;
    r.code("flash.block_num", dc_flash_get_block_num(slot, &v));
    r.put("flash.block_num.value", Record::hex(v));
    r.code("flash.block_size", dc_flash_get_block_size(slot, &v));
    r.put("flash.block_size.value", Record::hex(v));
    r.code("flash.page_size", dc_flash_get_page_size(slot, &v));
    r.put("flash.page_size.value", Record::hex(v));
    r.code("flash.sector_size", dc_flash_get_sector_size(slot, &v));
    r.put("flash.sector_size.value", Record::hex(v));
    r.code("flash.type", dc_flash_get_flash_type(slot, &v));
    r.put("flash.type.value", Record::hex(v));
    r.code("flash.size", dc_flash_get_size(slot, &v));
    r.put("flash.size.value", Record::hex(v));

    // erased first: mtdram starts erased, the simulated flash too, but the
    // class's own erase makes sure
    r.code("flash.erase.all", dc_flash_erase(slot, 0, kFlashSize));
    // a write across a block boundary into erased flash, then over itself
    // (read, erase, write back), then a partial erase
    constexpr uint32_t kAt = kFlashEraseSize - 0x100;
    const Bytes a = pattern(0x300, 3);
    const Bytes b = pattern(0x300, 9);
    Bytes back(0x500);
    r.code("flash.write.blank", dc_flash_write(slot, kAt, static_cast<uint32_t>(a.size()), a.data()));
    r.data("flash.read.blank", dc_flash_read(slot, kAt - 0x100, static_cast<uint32_t>(back.size()), back.data()), back);
    r.code("flash.write.over", dc_flash_write(slot, kAt + 0x10, static_cast<uint32_t>(b.size()), b.data()));
    r.data("flash.read.over", dc_flash_read(slot, kAt - 0x100, static_cast<uint32_t>(back.size()), back.data()), back);
    // Compared at the offset where b was written, so the contents should match. The next compare
    // is shifted 0x10 back, to kAt, where the bytes differ.
    r.code("flash.compare", dc_flash_compare(slot, kAt + 0x10, static_cast<uint32_t>(b.size()), b.data()));
    r.code("flash.compare.differs", dc_flash_compare(slot, kAt, static_cast<uint32_t>(b.size()), b.data()));
    // Covers kAt+0x80 up to kAt+0x180. That range is not block-aligned and crosses the boundary at
    // kAt+0x100.
    r.code("flash.erase.part", dc_flash_erase(slot, kAt + 0x80, 0x100));
    r.data("flash.read.erased", dc_flash_read(slot, kAt - 0x100, static_cast<uint32_t>(back.size()), back.data()), back);
    // Both accesses start 0x10 before the end and run 0x10 past it.
    r.code("flash.read.past_end", dc_flash_read(slot, kFlashSize - 0x10, 0x20, back.data()));
    r.code("flash.write.past_end", dc_flash_write(slot, kFlashSize - 0x10, 0x20, a.data()));
    r.code("flash.delete", dc_delete_flash(slot));
}

}  // namespace

// The NAND lines always come before the flash lines, and the result is returned even when a part
// stopped early.
std::string run()
{
    Record r;
    nand(r);
    flash(r);
    return r.text();
}

}  // namespace storage_scenario
