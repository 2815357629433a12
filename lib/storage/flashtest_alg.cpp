// The flash test's algorithms: pattern fills, the write, diagonal and read
// tests, the six phases that run them over a group, the pattern generator
// and the failure list.  The group runner has saved the group's data before
// any of this runs, so every test may overwrite its blocks.
#include "flashtest_internal.h"

#include <varda/flash.h>
#include <varda/task.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace varda::flashtest {
namespace {

// Seconds slept for each skipped block by the write tests and by after_program, so skipped blocks
// still take time.
constexpr uint32_t kSkipPauseSeconds = 1;
// Byte stride of stress_read. It is even, so every address it reads stays on a 16-bit word.
constexpr uint32_t kStressStep = 546;
constexpr uint32_t kStressMaxSweeps = 65534;
// Base of the special-read failure codes. Each step adds its own offset, for example 0xD00 + 5 =
// 0xD05 for fast_y.
constexpr uint32_t kSpecialStep = 0xD00;
constexpr uint32_t kIndexOffset = 18;  // where the diagonal rows put the block's index

// ---- the generator ----------------------------------------------------------

struct Generator {
    // 33 words of state. step XORs t[q] into t[p], returns the new t[p] and moves both indices
    // down by one, wrapping from 0 to 32, so p always stays 20 places after q modulo 33.
    uint32_t t[33] = {
        0xd53f1852, 0xdfc78b83, 0x4f256096, 0x0e643df7, 0x82c359bf, 0xc7794dfa, 0xd5e9ffaa, 0x2c8cb64a, 0x2f07b334,
        0xad5a7eb5, 0x96dc0cde, 0x6fc24589, 0xa5853646, 0xe71576e2, 0x0dae30df, 0xb09ce711, 0x5e56ef87, 0x4b4b0082,
        0x6f4f340e, 0xc5bb17e8, 0xd788d765, 0x67498087, 0x9d7aba26, 0x261351d4, 0x411ee7ea, 0x0393a263, 0x2c5a5835,
        0xc115fcd8, 0x25e9132c, 0xd0c6e906, 0xc2bc5b2d, 0x6c065c98, 0x6e37bd55,
    };
    int p = 32;
    int q = 12;

    uint32_t step()
    {
        t[p] ^= t[q];
        const uint32_t y = t[p];
        p = p == 0 ? 32 : p - 1;
        q = q == 0 ? 32 : q - 1;
        return y;
    }
};

// Never reseeded: the sequence runs on across runs and handles.
Generator g_random;

// ---- fills --------------------------------------------------------------------

void put16(uint8_t *p, uint32_t byte_off, uint16_t v)
{
    // Stores v low byte first whatever the host byte order, at any byte offset, so the patterns
    // come out the same on every target.
    p[byte_off] = static_cast<uint8_t>(v);
    p[byte_off + 1] = static_cast<uint8_t>(v >> 8);
}

// Words [off, off + len) cycling through `words`.
void cycle(uint8_t *p, uint32_t off, uint32_t len, std::initializer_list<uint16_t> words)
{
    // len is in bytes and only whole words are written: cycle(p, 0, 6, {a, b}) writes a, b, a, and
    // an odd len leaves the last byte untouched.
    const uint16_t *w = words.begin();
    const auto n = static_cast<uint32_t>(words.size());
    for (uint32_t i = 0; i < len / 2; ++i)
        put16(p, off + 2 * i, w[i % n]);
}

// Each word costs two generator steps through random16.
void randoms(uint8_t *p, uint32_t off, uint32_t len)
{
    for (uint32_t i = 0; i < len / 2; ++i)
        put16(p, off + 2 * i, random16());
}

// Repeats units of `unit` bytes built by `cycle` runs over the block.
void fill_55(uint8_t *p, uint32_t bs) { std::memset(p, 0x55, bs); }
void fill_aa(uint8_t *p, uint32_t bs) { std::memset(p, 0xAA, bs); }
void fill_random(uint8_t *p, uint32_t bs) { randoms(p, 0, bs); }

// Works in 256-byte units. The first half alternates 16 bytes of word 0x00FF with 16 of 0xFF00,
// and the second half the reverse, so the halves are complements. A tail shorter than 256 bytes
// keeps whatever the previous fill left in pattern_buf.
void fill_spansion_ckboard(uint8_t *p, uint32_t bs)
{
    for (uint32_t u = 0; u + 256 <= bs; u += 256) {
        for (uint32_t k = 0; k < 4; ++k) {
            cycle(p, u + 32 * k, 16, {0x00FF});
            cycle(p, u + 32 * k + 16, 16, {0xFF00});
            cycle(p, u + 128 + 32 * k, 16, {0xFF00});
            cycle(p, u + 128 + 32 * k + 16, 16, {0x00FF});
        }
    }
}

// Works in 64-byte units: 32 bytes of word 0x55AA, then 32 of 0xAA55, which put16 stores as bytes
// AA 55 and 55 AA. A tail under 64 bytes is left as it was.
void fill_mircon_rows(uint8_t *p, uint32_t bs)
{
    for (uint32_t u = 0; u + 64 <= bs; u += 64) {
        cycle(p, u, 32, {0x55AA});
        cycle(p, u + 32, 32, {0xAA55});
    }
}

// Each 32-byte unit is 16 words with a single zero bit. The first eight clear bits 7 down to 0
// (0xFF7F clears bit 7), and the last eight clear bits 15 down to 8.
void fill_walking_zero(uint8_t *p, uint32_t bs)
{
    for (uint32_t u = 0; u + 32 <= bs; u += 32)
        cycle(p, u, 32, {0xFF7F, 0xFFBF, 0xFFDF, 0xFFEF, 0xFFF7, 0xFFFB, 0xFFFD, 0xFFFE, 0x7FFF, 0xBFFF, 0xDFFF,
                         0xEFFF, 0xF7FF, 0xFBFF, 0xFDFF, 0xFEFF});
}

// 32-byte units: `a`/`b` alternating for 8 words, then 8 words `tail`.
void half_units(uint8_t *p, uint32_t off, uint16_t a, uint16_t b, uint16_t tail)
{
    // Covers 0x200 bytes from off as 16 units of 32 bytes.
    for (uint32_t u = off; u < off + 0x200; u += 32) {
        cycle(p, u, 16, {a, b});
        cycle(p, u + 16, 16, {tail});
    }
}

// Sixteen 32-byte units, unit k of 8 pairs built from the one-bit word k.
void bit_units(uint8_t *p, uint32_t off, bool one_first, bool inverted, uint16_t other)
{
    for (uint32_t k = 0; k < 16; ++k) {
        // k = 0 gives 0x0100 and k = 8 gives 0x0001, so the high byte's bits come first.
        // `inverted` takes the complement, for example 0xFEFF for k = 0.
        const auto one = static_cast<uint16_t>(k < 8 ? 0x0100u << k : 0x0001u << (k - 8));
        const auto w = static_cast<uint16_t>(inverted ? ~one : one);
        if (one_first)
            cycle(p, off + 32 * k, 32, {w, other});
        else
            cycle(p, off + 32 * k, 32, {other, w});
    }
}

// A 512-byte row: `lead` repeated `n` times, then a/b alternating.
void lead_row(uint8_t *p, uint32_t off, uint16_t lead, uint32_t n, uint16_t a, uint16_t b)
{
    // n lead words take 2n bytes, so with n = 2 the row is 4 bytes of lead followed by 508 bytes
    // of a/b.
    cycle(p, off, 2 * n, {lead});
    cycle(p, off + 2 * n, 0x200 - 2 * n, {a, b});
}

// Writes fixed regions from byte 0 up to 0x8000: random spans, constant words, alternating pairs,
// walking bits and checkerboards. It then spreads them over the block. run_phase calls it only for
// blocks of at least kTemplateSize bytes.
void multi_template(uint8_t *p, uint32_t bs, bool aa55)
{
    randoms(p, 0x0000, 0x800);
    cycle(p, 0x0800, 0x200, {0x0000, 0xFFFF});
    cycle(p, 0x0A00, 0x200, {0x00FF});
    cycle(p, 0x0C00, 0x200, {0x0000, 0xFFFF});
    cycle(p, 0x0E00, 0x200, {0x00FF});
    cycle(p, 0x1000, 0xC00, {0xC9C3, 0x6699, 0x63C3});
    cycle(p, 0x1C00, 0x400, {0x0000});
    cycle(p, 0x2000, 0x400, {0xFFFF});
    cycle(p, 0x2400, 0x400, {0xCCCC, 0x9999, 0x6666, 0xAAAA, 0x5555});
    if (aa55) {
        for (uint32_t off : {0x2800u, 0x2C00u})
            lead_row(p, off, 0xFFFF, 2, 0xAA55, 0x55AA);
        for (uint32_t off : {0x2A00u, 0x2E00u})
            lead_row(p, off, 0x0000, 2, 0x55AA, 0xAA55);
    } else {
        for (uint32_t off : {0x2800u, 0x2C00u})
            lead_row(p, off, 0xFFFF, 2, 0x0000, 0xFFFF);
        for (uint32_t off : {0x2A00u, 0x2E00u})
            lead_row(p, off, 0x0000, 2, 0xFFFF, 0x0000);
    }
    half_units(p, 0x3000, 0xFFFF, 0x0000, 0xFFFF);
    half_units(p, 0x3200, 0x0000, 0xFFFF, 0xFFFF);
    half_units(p, 0x3400, 0xFFFF, 0x0000, 0x0000);
    half_units(p, 0x3600, 0x0000, 0xFFFF, 0x0000);
    // 0x3FC bytes of the three-word cycle, then two zero words so the row ends exactly at 0x3C00.
    cycle(p, 0x3800, 0x3FC, {0x9956, 0x66A9, 0x5555});
    cycle(p, 0x3BFC, 0x4, {0x0000});
    randoms(p, 0x3C00, 0x800);
    if (aa55) {
        for (uint32_t off : {0x4400u, 0x4800u})
            lead_row(p, off, 0xFFFF, 2, 0xAA55, 0x55AA);
        for (uint32_t off : {0x4600u, 0x4A00u})
            lead_row(p, off, 0x0000, 2, 0x55AA, 0xAA55);
    } else {
        for (uint32_t off : {0x4400u, 0x4600u, 0x4800u, 0x4A00u})
            lead_row(p, off, 0xFFFF, 3, 0x0000, 0xFFFF);
    }
    cycle(p, 0x4C00, 0x200, {0x00FF});
    cycle(p, 0x4E00, 0x200, {0x9966});
    bit_units(p, 0x5000, true, false, 0x0000);
    bit_units(p, 0x5200, false, true, 0xFFFF);
    bit_units(p, 0x5400, true, false, 0xFFFF);
    bit_units(p, 0x5600, false, true, 0x0000);
    for (uint32_t r = 0; r < 4; ++r)
        cycle(p, 0x5800 + 0x200 * r, 0x200, {r % 2 == 0 ? uint16_t{0x9669} : uint16_t{0x6996}});
    for (uint32_t off : {0x6000u, 0x7000u}) {
        for (uint32_t u = off; u < off + 0x800; u += 64) {
            cycle(p, u, 32, {0x0F0F});
            cycle(p, u + 32, 32, {0xF0F0});
        }
    }
    randoms(p, 0x6800, 0x800);
    randoms(p, 0x7800, 0x800);

    // Blocks over 0xFFFF bytes get the first kTemplateSize bytes copied into each further whole
    // kTemplateSize slot. A shorter tail gets no copy.
    if (bs > 0xFFFF) {
        for (uint32_t at = kTemplateSize; at + kTemplateSize <= bs; at += kTemplateSize)
            std::memcpy(p + at, p, kTemplateSize);
    }
    // One random word every 256 words from word 0x4000, stopping 0x4000 words before the end. For
    // a 0x20000-byte block, bs / 2 is 0x10000, so words 0x4000 through 0xBF00 change, which is
    // bytes 0x8000 through 0x17E00.
    for (uint32_t w = 0x4000; w + 0x4000 < bs / 2; w += 256)
        put16(p, 2 * w, random16());
}

void fill_multi_ffff(uint8_t *p, uint32_t bs) { multi_template(p, bs, false); }
void fill_multi_aa55(uint8_t *p, uint32_t bs) { multi_template(p, bs, true); }

// ---- flash access -----------------------------------------------------------

uint32_t block_of(const Handle &h, uint64_t addr) { return static_cast<uint32_t>(addr / h.block_size); }
// Group bounds in bytes, computed in 64 bits so the product cannot wrap; group_end is one past the
// group's last byte.
uint64_t group_start(const Handle &h, const Group &g) { return uint64_t{g.first_block} * h.block_size; }
uint64_t group_end(const Handle &h, const Group &g) { return uint64_t{g.first_block + g.count} * h.block_size; }

// Two reads of one 16-bit word must agree.
dc_errcode double_read(const Handle &h, uint64_t addr)
{
    // A read error is returned as it is, and two successful reads that differ give
    // DC_FLASH_TEST_CHANGED. The address is narrowed to 32 bits for the driver.
    uint16_t a = 0, b = 0;
    const auto at = static_cast<uint32_t>(addr);
    if (const dc_errcode rc = dc_flash_read(h.flash_index, at, 2, &a); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = dc_flash_read(h.flash_index, at, 2, &b); rc != DC_OK)
        return rc;
    return a == b ? DC_OK : DC_FLASH_TEST_CHANGED;
}

void pause_for_skip() { dc_task_sleep_second(kSkipPauseSeconds); }

// ---- tests ------------------------------------------------------------------

dc_errcode write_and_compare(Handle &h, const Group &g, uint32_t descending)
{
    // descending == 1 walks the group from its last block down, and any other value walks from its
    // first block up. Each block gets the whole pattern, and a write error lists the block and
    // ends the test at once.
    const char *dir = descending == 1 ? "descend" : "ascend";
    const uint32_t bs = h.block_size;
    // sectors is 0 when the sector size is unknown, and that skips the erase checks.
    const uint32_t sectors = h.sector_size == 0 ? 0 : bs / h.sector_size;
    dc_errcode kept = DC_OK;
    for (uint32_t k = 0; k < g.count; ++k) {
        const uint32_t block = descending == 1 ? g.first_block + g.count - 1 - k : g.first_block + k;
        if (is_skipped(h, block)) {
            pause_for_skip();
            continue;
        }
        if (const dc_errcode rc = dc_flash_write(h.flash_index, block * bs, bs, h.pattern_buf); rc != DC_OK) {
            record_failure(h, block, h.step_id);
            std::printf("flash_blocks_write_and_compare %s:%u fail, rc=0x%x\n", dir, block, rc);
            return rc;
        }
        // For any other type, each sector is erased in turn, and the part of the block beyond it
        // is compared with the pattern.
        if (h.flash_type == 0 || sectors == 0)
            continue;
        for (uint32_t s = 0; s < sectors; ++s) {
            const uint32_t off = s * h.sector_size;
            if (const dc_errcode rc = dc_flash_erase_sector(h.flash_index, block, off); rc != DC_OK) {
                record_failure(h, block, h.step_id);
                std::printf("flash block %u, sector %u_erase_descend fail, rc=0x%x\n", block, s, rc);
                // An erase error stops this block's sectors but not the rest of the group; the
                // latest error is what the test returns.
                kept = rc;
                break;
            }
            if (s + 1 == sectors)
                continue;
            // With 0x10000-byte blocks and 0x1000-byte sectors, bytes 0x1000 to 0xFFFF are
            // compared after sector 0 is erased. After the 16th and last erase nothing is left to
            // compare.
            const uint32_t rest = off + h.sector_size;
            if (const dc_errcode rc = dc_flash_compare(h.flash_index, block * bs + rest, bs - rest, h.pattern_buf + rest);
                rc != DC_OK) {
                // The erase disturbed the rest of the block: list it, or the
                // run would end clean.
                record_failure(h, block, h.step_id);
                std::printf("flash_compare ascend:%u fail, rc=0x%x\n", g.first_block, rc);
                kept = rc;
            }
        }
    }
    return kept;
}

// Writes the pattern to every block of the group twice. Before each write it stamps the block's
// index within the group at byte kIndexOffset, so first_block + 2 carries 2, which after_program
// checks. The third parameter is not used.
dc_errcode diagonal_write(Handle &h, const Group &g, uint32_t)
{
    const uint32_t bs = h.block_size;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < g.count; ++i) {
            const uint32_t block = g.first_block + i;
            // The stamp is written before the skip check, so pattern_buf is the same whether or
            // not the block is skipped.
            put16(h.pattern_buf, kIndexOffset, static_cast<uint16_t>(i));
            if (is_skipped(h, block)) {
                pause_for_skip();
                continue;
            }
            if (const dc_errcode rc = dc_flash_write(h.flash_index, block * bs, bs, h.pattern_buf); rc != DC_OK) {
                record_failure(h, block, h.step_id);
                std::printf("step3: asending write 0x55 block:%u fail, rc=0x%x\n", block, rc);
                std::printf("flash pe_test reflect test fail at 0x%x\n", pass);
                return rc;
            }
        }
    }
    return DC_OK;
}

dc_errcode stress_read(Handle &h, const Group &g, uint32_t)
{
    // Double-reads one word every kStressStep bytes across the group, sweep after sweep, until
    // g.param minutes have passed or kStressMaxSweeps sweeps are done. Time is checked only
    // between sweeps, so a param of 0 gives exactly one sweep.
    const uint64_t s = group_start(h, g);
    const uint64_t e = group_end(h, g) - 2;
    const int64_t began = now_seconds();
    uint64_t from = s;
    for (uint32_t sweep = 1;; ++sweep) {
        uint64_t a = from;
        for (; a <= e; a += kStressStep) {
            if (is_skipped(h, block_of(h, a)))
                continue;
            if (const dc_errcode rc = double_read(h, a); rc != DC_OK) {
                // Listed like every other failing step, so the run reports it.
                record_failure(h, block_of(h, a), h.step_id);
                std::printf("flash_rd_test_stress read fail \n");
                return rc;
            }
        }
        if (now_seconds() - began >= int64_t{g.param} * 60 || sweep >= kStressMaxSweeps)
            return DC_OK;
        // The next sweep starts at the amount the last step overshot. For a 0x20000-byte group at
        // 0, e is 0x1FFFE and the last read is at 240 * 546 = 131040. a then reaches 131586, so
        // the next sweep starts 516 bytes in.
        from = s + (a - e);
    }
}

// ---- special reads ------------------------------------------------------------

struct PageBuffers {
    // Owns the two page buffers, so every return from page_read and standby frees them.
    uint8_t *one = nullptr;
    uint8_t *two = nullptr;
    ~PageBuffers()
    {
        std::free(one);
        std::free(two);
    }
};

// The page size and two zeroed page buffers; prints why not.
dc_errcode page_buffers(const Handle &h, const char *step, uint32_t &page, PageBuffers &b)
{
    // A page size of 0 is refused as a bad parameter, because the reads and loops below step by
    // it.
    if (const dc_errcode rc = dc_flash_get_page_size(h.flash_index, &page); rc != DC_OK || page == 0) {
        std::printf("[%s]: can't get page size\n", step);
        return rc != DC_OK ? rc : DC_FLASH_TEST_BAD_PARAM;
    }
    b.one = static_cast<uint8_t *>(std::calloc(1, page));
    if (b.one == nullptr) {
        std::printf("tmp1 malloc failed\n");
        return DC_FLASH_TEST_NO_MEM;
    }
    b.two = static_cast<uint8_t *>(std::calloc(1, page));
    if (b.two == nullptr) {
        std::printf("tmp2 malloc failed\n");
        return DC_FLASH_TEST_NO_MEM;
    }
    return DC_OK;
}

void step_line(const char *fmt, uint32_t block, uint64_t addr, dc_errcode rc)
{
    // The address is printed as 32 bits.
    std::printf(fmt, block, static_cast<uint32_t>(addr), rc);
}

// A double read at `addr` that lists and prints its failure.
dc_errcode checked_read(Handle &h, uint64_t addr, uint32_t offset, const char *fmt)
{
    const dc_errcode rc = double_read(h, addr);
    if (rc != DC_OK) {
        // The code is the special base plus the step's offset; offset 1 gives 0xD01.
        record_failure(h, block_of(h, addr), kSpecialStep + offset);
        step_line(fmt, block_of(h, addr), addr, rc);
    }
    return rc;
}

// checked_read, or nothing when the block of `addr` is skipped.
dc_errcode read_unless_skipped(Handle &h, uint64_t addr, uint32_t offset, const char *fmt)
{
    if (is_skipped(h, block_of(h, addr)))
        return DC_OK;
    return checked_read(h, addr, offset, fmt);
}

// Reads every 16-bit word of the group in ascending order, twice each, and lists failures with
// code 0xD01.
dc_errcode normal_sequence(Handle &h, const Group &g)
{
    for (uint64_t a = group_start(h, g); a < group_end(h, g); a += 2) {
        if (const dc_errcode rc = read_unless_skipped(
                h, a, 1, "step1: flash_rd_test_normal_sequence for block:0x%x addr:0x%x fail, ret=0x%x\n");
            rc != DC_OK)
            return rc;
    }
    return DC_OK;
}

// Two reads of one page compared word by word; offsets 0-2 list the first
// read, the second and a difference.  Nothing for a skipped block.
dc_errcode page_twice(Handle &h, uint64_t a, uint32_t page, PageBuffers &b, uint32_t first_code,
                      const char *const lines[3])
{
    const uint32_t block = block_of(h, a);
    if (is_skipped(h, block))
        return DC_OK;
    const auto at = static_cast<uint32_t>(a);
    if (const dc_errcode rc = dc_flash_read(h.flash_index, at, page, b.one); rc != DC_OK) {
        record_failure(h, block, kSpecialStep + first_code);
        step_line(lines[0], block, a, 0);
        return rc;
    }
    if (const dc_errcode rc = dc_flash_read(h.flash_index, at, page, b.two); rc != DC_OK) {
        record_failure(h, block, kSpecialStep + first_code + 1);
        step_line(lines[1], block, a, 0);
        return rc;
    }
    // Compared in 4-byte steps, so when page is not a multiple of 4 the last one to three bytes
    // are not compared.
    for (uint32_t w = 0; w + 4 <= page; w += 4) {
        if (std::memcmp(b.one + w, b.two + w, 4) != 0) {
            record_failure(h, block, kSpecialStep + first_code + 2);
            step_line(lines[2], block, a, 0);
            return DC_FLASH_TEST_CHANGED;
        }
    }
    return DC_OK;
}

// Tiles the group with whole pages from its start and reads each page twice; a final partial page
// is not read. Codes run from 0xD02 to 0xD04.
dc_errcode page_read(Handle &h, const Group &g)
{
    static const char *const lines[3] = {
        "step1: flash_rd_test_page for block:0x%x addr 0x%x fail, ret=0x%x\n",
        "step2: flash_rd_test_page for block:0x%x addr 0x%x fail, ret=0x%x\n",
        "step2: flash_rd_test_page for block:0x%x addr 0x%x fail, ret=0x%x\n",
    };
    uint32_t page = 0;
    PageBuffers b;
    if (const dc_errcode rc = page_buffers(h, "flash_rd_test_page", page, b); rc != DC_OK)
        return rc;
    const uint64_t end = group_end(h, g);
    for (uint64_t a = group_start(h, g); a + page <= end; a += page) {
        if (const dc_errcode rc = page_twice(h, a, page, b, 2, lines); rc != DC_OK)
            return rc;
    }
    return DC_OK;
}

// Reads the same words as normal_sequence but column by column over 512-byte rows: every 512th
// word from s, then from s + 2, and so on up to offset 510.
dc_errcode fast_y(Handle &h, const Group &g)
{
    const uint64_t s = group_start(h, g);
    const uint64_t e = group_end(h, g) - 2;
    // When s + 512 exceeds UINT32_MAX, the step passes without reading anything.
    if (s + 512 > UINT32_MAX)
        return DC_OK;
    for (uint64_t j = 0; j < 512; j += 2) {
        for (uint64_t a = s + j; a <= e; a += 512) {
            if (const dc_errcode rc = read_unless_skipped(
                    h, a, 5, "step1: flash_rd_test_fastY for block:0x%x addr 0x%x fail, ret=0x%x\n");
                rc != DC_OK)
                return rc;
        }
    }
    return DC_OK;
}

dc_errcode complex_xy(Handle &h, const Group &g)
{
    // Reads from both ends toward the middle: the word at low, then the word at high, each moving
    // 2 bytes inward per round. A skipped low block also skips that round's high read.
    auto low = static_cast<int64_t>(group_start(h, g));
    auto high = static_cast<int64_t>(group_end(h, g)) - 2;
    for (; low <= high; low += 2, high -= 2) {
        if (is_skipped(h, block_of(h, static_cast<uint64_t>(low))))
            continue;
        if (const dc_errcode rc =
                checked_read(h, static_cast<uint64_t>(low), 6, "step1: flash_rd_test_complexXY for block:0x%x addr 0x%x fail, ret=0x%x\n");
            rc != DC_OK)
            return rc;
        if (is_skipped(h, block_of(h, static_cast<uint64_t>(high))))
            continue;
        if (const dc_errcode rc =
                checked_read(h, static_cast<uint64_t>(high), 7, "step2: flash_rd_test_complexXY for block:0x%x addr 0x%x fail, ret=0x%x\n");
            rc != DC_OK)
            return rc;
    }
    return DC_OK;
}

dc_errcode standby(Handle &h, const Group &g)
{
    static const char *const lines[3] = {
        "step1: flash_rd_test_standby for block:0x%x addr 0x%x fail, ret=0x%x\n",
        "step2: flash_rd_test_standby for block:0x%x addr 0x%x fail, ret=0x%x\n",
        "step3: flash_rd_test_standby for block:0x%x addr 0x%x fail, ret=0x%x\n",
    };
    uint32_t page = 0;
    PageBuffers b;
    if (const dc_errcode rc = page_buffers(h, "flash_rd_test_standby", page, b); rc != DC_OK)
        return rc;
    const uint64_t end = group_end(h, g);
    // Reads the last four pages of the group, last page first, and stops early when the group has
    // fewer than four pages. Codes run from 0xD07 to 0xD09.
    for (uint64_t k = 1; k <= 4; ++k) {
        if (end < k * page || end - k * page < group_start(h, g))
            break;
        const uint64_t a = end - k * page;
        if (const dc_errcode rc = page_twice(h, a, page, b, 7, lines); rc != DC_OK)
            return rc;
    }
    return DC_OK;
}

dc_errcode after_program(Handle &h, const Group &g)
{
    uint32_t bs = 0;
    if (const dc_errcode rc = dc_flash_get_block_size(h.flash_index, &bs); rc != DC_OK) {
        std::printf("can't get flash %u block size\n", h.flash_index);
        return rc;
    }
    const uint64_t e = group_end(h, g) - 2;
    const uint64_t a = group_start(h, g);
    // b doubles as an absolute address. With a group at 0, the pairs read are (0, 16), (0, 32),
    // (0, 64) and so on, while b stays within the group.
    for (uint64_t b = a + 16; b <= e; b *= 2) {
        if (const dc_errcode rc = read_unless_skipped(
                h, a, 0xA, "step1: flash_rd_test_afterPE for block:0x%x addr: 0x%x fail, ret=0x%x\n");
            rc != DC_OK)
            return rc;
        if (const dc_errcode rc = read_unless_skipped(
                h, b, 0xB, "step2: flash_rd_test_afterPE for block:0x%x addr: 0x%x fail, ret=0x%x\n");
            rc != DC_OK)
            return rc;
    }
    // The index check runs only when the handle's algorithm mask has the diagonal bit, because
    // diagonal_write leaves the stamp it looks for.
    if ((h.alg_mask & DC_FLASH_TEST_ALG_DIAGONAL) == 0)
        return DC_OK;
    dc_errcode result = DC_OK;
    for (uint32_t i = 0; i < g.count; ++i) {
        const uint32_t block = g.first_block + i;
        if (is_skipped(h, block)) {
            pause_for_skip();
            continue;
        }
        uint8_t word[2] = {};
        const uint32_t at = block * bs + kIndexOffset;
        if (const dc_errcode rc = dc_flash_read(h.flash_index, at, 2, word); rc != DC_OK)
            return rc;
        // Each block must still hold its index within the group, for example 2 at first_block + 2.
        // A mismatch is listed with 0xD0C and checking goes on; a read error ends the step.
        if ((word[0] | word[1] << 8) != static_cast<int>(i & 0xFFFF)) {
            record_failure(h, block, kSpecialStep + 0xC);
            step_line("step3: flash_rd_test_afterPE for block:0x%x addr; 0x%x fail, ret=0x%x\n", block, at, 0);
            result = DC_FLASH_TEST_CHANGED;
        }
    }
    return result;
}

// Runs the six read steps in order and stops at the first failure, printing that step's closing
// line with the code.
dc_errcode special_reads(Handle &h, const Group &g)
{
    struct Step {
        dc_errcode (*run)(Handle &, const Group &);
        const char *closing;
    };
    static constexpr Step steps[] = {
        {normal_sequence, "flash_rd_test_normal_sequence test failed 0x%x\n"},
        {page_read, "flash_rd_test_page test failed 0x%x\n"},
        {fast_y, "flash_rd_test_fastY test failed 0x%x\n"},
        {complex_xy, "flash_rd_test_complexXY test failed 0x%x\n"},
        {standby, "flash_rd_test_standby test failed 0x%x\n"},
        {after_program, "flash_rd_test_afterPE test failed 0x%x\n"},
    };
    const int64_t began = now_seconds();
    h.step_id = kSpecialStep;
    for (const Step &s : steps) {
        if (const dc_errcode rc = s.run(h, g); rc != DC_OK) {
            std::printf(s.closing, rc);
            return rc;
        }
    }
    std::printf("flash special read data test, cost %ld seconds\n", static_cast<long>(now_seconds() - began));
    return DC_OK;
}

// Builds a table row at compile time. The name is cut so that at least one byte of a.name stays
// zero from the {} initializer, which ends the string.
constexpr Alg row(FillFn fill, TestFn test, const char *name, uint32_t mask, uint32_t step, uint32_t param,
                  uint32_t dflt)
{
    Alg a{fill, test, {}, mask, step, param, dflt};
    for (std::size_t i = 0; name[i] != '\0' && i + 1 < sizeof a.name; ++i)
        a.name[i] = name[i];
    return a;
}

// The two multi fills write fixed offsets, so run_phase skips them on blocks smaller than
// kTemplateSize.
bool needs_template(const Alg &a) { return a.fill == fill_multi_ffff || a.fill == fill_multi_aa55; }

struct Phase {
    std::size_t first, last;  // rows, inclusive
};
// Row ranges per phase, in index order: 0x55, then 0xaa, then both checkerboards, then random,
// then rows 0 to 4 (the diagonal writes and the stress read). Index kPhaseCount - 1 has no entry
// here; run_phase maps it to the special reads.
constexpr std::array<Phase, kPhaseCount - 1> kPhases = {{{9, 9}, {8, 8}, {6, 7}, {5, 5}, {0, 4}}};

}  // namespace

// Columns: fill, test, name, mask, step id, row parameter, default flag. For write_and_compare the
// parameter is the direction, so 0xaa runs descending and the other rows ascending. Only 0xaa and
// 0x55 run when a group's mask is 0.
const std::array<Alg, kAlgCount> kAlgs = {
    row(fill_walking_zero, diagonal_write, "spanion cbd single", 0x10, 0x700, 0, 0),
    row(fill_mircon_rows, diagonal_write, "mircon cbd single", 0x10, 0x900, 0, 0),
    row(fill_multi_ffff, diagonal_write, "spanion cbd mutiplr", 0x10, 0x800, 0, 0),
    row(fill_multi_aa55, diagonal_write, "mircon cbd mutiplr", 0x10, 0xA00, 0, 0),
    row(nullptr, stress_read, "stress read", 0x10, 0xC00, 0, 0),
    row(fill_random, write_and_compare, "random", 0x8, 0x600, 0, 0),
    row(fill_spansion_ckboard, write_and_compare, "spansion ckboard", 0x4, 0x400, 0, 0),
    row(fill_mircon_rows, write_and_compare, "mircon ckboard", 0x4, 0x500, 0, 0),
    row(fill_aa, write_and_compare, "0xaa", 0x2, 0x300, 1, 1),
    row(fill_55, write_and_compare, "0x55", 0x1, 0x200, 0, 1),
};

// Sum of two generator steps, keeping the low 16 bits.
uint16_t random16()
{
    const uint32_t a = g_random.step();
    const uint32_t b = g_random.step();
    return static_cast<uint16_t>(a + b);
}

// Whole seconds of the monotonic clock; only differences between two readings are used.
int64_t now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// A block is never skipped when there is no map or when it lies past block_count.
bool is_skipped(const Handle &h, uint32_t block)
{
    return h.skip_map != nullptr && block < h.block_count && h.skip_map[block] != 0;
}

// Lists a failing block once, with the code of its first failure, and later failures of that block
// add nothing. Outside a run (h.result null) or with a full list it does nothing. Block numbers
// are stored in 16 bits.
void record_failure(Handle &h, uint32_t block, uint32_t code)
{
    dc_flash_test_result *r = h.result;
    if (r == nullptr || r->failure_count >= DC_FLASH_TEST_MAX_FAILURES)
        return;
    const auto b = static_cast<uint16_t>(block);
    for (uint16_t i = 0; i < r->failure_count; ++i)
        if (r->failed_block[i] == b)
            return;
    r->failed_block[r->failure_count] = b;
    r->failure_code[r->failure_count] = static_cast<uint16_t>(code);
    ++r->failure_count;
}

dc_errcode run_phase(Handle &h, const Group &g, std::size_t phase)
{
    // Phases past the end do nothing. The last phase is the special reads, which run only when the
    // group mask has the special bit.
    if (phase >= kPhaseCount)
        return DC_OK;
    if (phase == kPhaseCount - 1)
        return (g.mask & DC_FLASH_TEST_ALG_SPECIAL) != 0 ? special_reads(h, g) : DC_OK;
    // The phase walks its own copy of the rows.
    const Phase ph = kPhases[phase];
    std::array<Alg, kAlgCount> rows = kAlgs;
    for (std::size_t i = ph.first; i <= ph.last; ++i) {
        const Alg &a = rows[i];
        // A row runs when the group mask shares a bit with the row's mask, or when the group mask
        // is 0 and the row is a default. Mask 0x4 in phase 2 runs both checkerboards, and mask 0
        // in phase 0 runs 0x55.
        if ((g.mask & a.mask) == 0 && !(g.mask == 0 && a.is_default != 0))
            continue;
        if (needs_template(a) && h.block_size < kTemplateSize) {
            std::printf("flash aging alg: %s skipped, block size 0x%x below 0x%x\n", a.name, h.block_size,
                        kTemplateSize);
            continue;
        }
        std::printf("flash aging alg: %s test begin\n", a.name);
        std::fflush(stdout);
        const int64_t began = now_seconds();
        // step_id is set before the test so record_failure stamps failures with this row's code.
        h.step_id = a.step_id;
        // The stress row has no fill, so pattern_buf keeps what the previous row wrote.
        if (a.fill != nullptr)
            a.fill(h.pattern_buf, h.block_size);
        if (a.test != nullptr) {
            // The first failing row ends the phase with its code, and the rows after it do not
            // run.
            if (const dc_errcode rc = a.test(h, g, a.row_param); rc != DC_OK)
                return rc;
        }
        std::printf("flash aging alg: %s test end, cost %ld seconds\r\n", a.name,
                    static_cast<long>(now_seconds() - began));
        std::fflush(stdout);
    }
    return DC_OK;
}

}  // namespace varda::flashtest
