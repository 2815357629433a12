// The EEPROM class and the 24LC128 driver against a chip model reached
// through in-process bus functions: how writes are split into bus records,
// the chip's edge, write-cycle polling and bus failures.
#include <varda/eeprom.h>
#include <varda/i2c.h>
#include <varda/os.h>
#include <varda/task.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <varda_sim/eeprom.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Eeprom24lc128;

// Codes the 24LC128 driver returns for a refused range and for a failed bus call. chip_at answers
// only kBus and kAddr, and kSize = 0x4000, so the last byte is 0x3FFF.
constexpr dc_errcode kBadParam = 0x1910001;
constexpr dc_errcode kBusFailed = 0x1910006;
constexpr uint32_t kBus = 3;
constexpr uint32_t kAddr = 0x50;
constexpr uint32_t kSize = 16384;

// The driver's pauses are sleeps of the task layer; this binary replaces
// that function (exported, so the library's calls bind to it) and only
// records them, so that a whole-chip write runs at once.
std::vector<uint32_t> g_sleeps;

}  // namespace

extern "C" VARDA_API dc_errcode dc_task_sleep_milisecond(uint32_t ms)
{
    g_sleeps.push_back(ms);
    // Every pause reports success, so the driver's timing never fails.
    return 0;
}

namespace {

// ---- the board's bus functions, bound to the chip model --------------------------

Eeprom24lc128 *g_chip = nullptr;
std::vector<std::vector<uint8_t>> g_raw_writes;  // bytes of every bus write, as sent
// The n-th write (write-read) call since the counter was reset fails; 0: none.
unsigned g_write_calls = 0, g_fail_write = 0;
// Counted apart from plain writes: g_fail_write_read = 2 fails the second write-read call.
unsigned g_write_read_calls = 0, g_fail_write_read = 0;

// Any other bus or address gives null, and the bus functions answer -ENXIO.
Eeprom24lc128 *chip_at(uint32_t bus, uint32_t addr) { return bus == kBus && addr == kAddr ? g_chip : nullptr; }
// A negative errno passes through unchanged, so -EIO shows in the driver's lines as -5 or, printed
// as hex, fffffffb.
dc_errcode result(int rc) { return static_cast<dc_errcode>(rc); }

dc_errcode bus_read(uint32_t bus, uint32_t addr, uint32_t len, uint8_t *buf)
{
    Eeprom24lc128 *chip = chip_at(bus, addr);
    return result(chip != nullptr ? chip->transfer(nullptr, 0, buf, len) : -ENXIO);
}

// The bytes are recorded before the failure check, so a failed write still appears in g_raw_writes
// but never reaches the chip.
dc_errcode bus_write(uint32_t bus, uint32_t addr, uint32_t len, const uint8_t *buf)
{
    g_raw_writes.emplace_back(buf, buf + len);
    if (++g_write_calls == g_fail_write)
        return result(-EIO);
    Eeprom24lc128 *chip = chip_at(bus, addr);
    return result(chip != nullptr ? chip->transfer(buf, len, nullptr, 0) : -ENXIO);
}

// Write-reads are not recorded in g_raw_writes.
dc_errcode bus_write_read(uint32_t bus, uint32_t addr, uint32_t wlen, const uint8_t *wbuf, uint32_t rlen, uint8_t *rbuf)
{
    if (++g_write_read_calls == g_fail_write_read)
        return result(-EIO);
    Eeprom24lc128 *chip = chip_at(bus, addr);
    return result(chip != nullptr ? chip->transfer(wbuf, wlen, rbuf, rlen) : -ENXIO);
}

// The chip address, the bus and the three bus functions the driver calls.
const dc_eeprom_24lc128_cfg kCfg{kAddr, kBus, bus_read, bus_write, bus_write_read};

// A host may hand the driver the I2C class's own functions.
static_assert(std::is_same_v<decltype(&dc_i2c_read), dc_chip_i2c_read_fn>);
static_assert(std::is_same_v<decltype(&dc_i2c_write), dc_chip_i2c_write_fn>);
static_assert(std::is_same_v<decltype(&dc_i2c_write_read), dc_chip_i2c_write_read_fn>);

// Bytes vary with index and seed, and the i >> 8 term shifts each 256-byte block, so misplaced
// data shows. With seed 1, byte 0 is 1, byte 1 is 8, and byte 256 is (1 + 1792 + 1) mod 256 = 2.
std::vector<uint8_t> pattern(uint32_t len, uint8_t seed = 1)
{
    std::vector<uint8_t> data(len);
    for (uint32_t i = 0; i < len; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

// The start address and length of one chip transaction; the defaulted == lets whole vectors be
// compared.
struct Rec {
    uint32_t addr, len;
    bool operator==(const Rec &) const = default;
};
void PrintTo(const Rec &r, std::ostream *os) { *os << "{" << r.addr << "," << r.len << "}"; }

// One Rec per write the chip model received, in order.
std::vector<Rec> records()
{
    std::vector<Rec> out;
    for (const auto &w : g_chip->writes)
        out.push_back({w.addr, static_cast<uint32_t>(w.data.size())});
    return out;
}

class Eeprom : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh chip installed as EEPROM 0, with the recorded sleeps and raw
        // writes cleared.
        chip_ = std::make_unique<Eeprom24lc128>();
        g_chip = chip_.get();
        g_sleeps.clear();
        g_raw_writes.clear();
        const dc_dev_cfg dev{dc_eeprom_24lc128_install, &kCfg};
        ASSERT_EQ(dc_new_eeprom(0, &dev), 0u);
    }
    void TearDown() override
    {
        dc_delete_eeprom(0);
        g_chip = nullptr;
    }

    std::unique_ptr<Eeprom24lc128> chip_;
};

// ---- the class ----------------------------------------------------------------------

extern "C" {
// A host driver that provides neither read nor write.
static dc_errcode bare_destroy(dc_eeprom_interf *obj)
{
    dc_free(obj);
    return 0;
}
// A zeroed interface with only destroy set, so reads and writes dispatched to it find no
// operation.
static dc_errcode bare_install(void **out)
{
    auto *obj = static_cast<dc_eeprom_interf *>(dc_malloc_zero(sizeof(dc_eeprom_interf), 0));
    obj->destroy = bare_destroy;
    *out = obj;
    return 0;
}
}

TEST_F(Eeprom, ClassCodes)
{
    const dc_dev_cfg dev{dc_eeprom_24lc128_install, &kCfg};
    const dc_dev_cfg no_install{nullptr, &kCfg};
    const dc_dev_cfg bare{bare_install, nullptr};
    ASSERT_EQ(dc_new_eeprom(7, &bare), 0u);
    uint8_t buf[4] = {};
    struct Case {
        const char *what;
        dc_errcode got, want;
    };
    // The calls run in array order, so "slot used" sees device 0 from SetUp, and slot 7 is deleted
    // only after the reads and writes aimed at it.
    const Case cases[] = {
        {"new: index 8", dc_new_eeprom(8, &dev), 0x1900001},
        {"new: no cfg", dc_new_eeprom(1, nullptr), 0x1900001},
        {"new: no install", dc_new_eeprom(1, &no_install), 0x1900001},
        {"new: slot used", dc_new_eeprom(0, &dev), 0x1900002},
        {"install: no out", dc_eeprom_24lc128_install(nullptr), 0x1910001},
        {"read: index 8", dc_eeprom_read(8, 0, 4, buf), 0x1900001},
        {"read: no buf", dc_eeprom_read(0, 0, 4, nullptr), 0x1900001},
        {"read: empty slot", dc_eeprom_read(1, 0, 4, buf), 0x1900003},
        {"read: no operation", dc_eeprom_read(7, 0, 4, buf), 0x1900004},
        {"write: index 8", dc_eeprom_write(8, 0, 4, buf), 0x1900001},
        {"write: no buf", dc_eeprom_write(0, 0, 4, nullptr), 0x1900001},
        {"write: empty slot", dc_eeprom_write(1, 0, 4, buf), 0x1900003},
        {"write: no operation", dc_eeprom_write(7, 0, 4, buf), 0x1900004},
        {"self test", dc_eeprom_self_test(0), 0},
        {"show", dc_eeprom_show(0), 0},
        {"show: empty slot", dc_eeprom_show(1), 0x1900003},
        {"delete: index 8", dc_delete_eeprom(8), 0x1900001},
        {"delete: empty slot", dc_delete_eeprom(1), 0x1900003},
        {"delete", dc_delete_eeprom(7), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // None of these calls wrote to the chip.
    EXPECT_TRUE(chip_->writes.empty());
    // Every 24LC128 in every process takes one lock.
    EXPECT_EQ(access("/tmp/flock/01910001", F_OK), 0);
}

// ---- writes ---------------------------------------------------------------------------

TEST_F(Eeprom, WritesSplitIntoPagesAndSingleBytes)
{
    struct Case {
        const char *what;
        uint32_t offset, len;
        std::vector<Rec> want;
    };
    // 100 bytes at 60: four single bytes up to the page boundary at 64, one 64-byte page, then 32
    // single bytes from 128 to 159. Only whole aligned pages go out as page records.
    std::vector<Rec> unaligned = {{60, 1}, {61, 1}, {62, 1}, {63, 1}, {64, 64}};
    for (uint32_t a = 128; a < 160; ++a)
        unaligned.push_back({a, 1});
    const Case cases[] = {
        {"head, page, tail", 60, 100, unaligned},
        {"one aligned page", 128, 64, {{128, 64}}},
        {"pages and a tail", 0, 130, {{0, 64}, {64, 64}, {128, 1}, {129, 1}}},
        {"inside one page", 0x1234, 3, {{0x1234, 1}, {0x1235, 1}, {0x1236, 1}}},
        {"last byte", 0x3FFF, 1, {{0x3FFF, 1}}},
        {"last page", 0x3FC0, 64, {{0x3FC0, 64}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The chip's memory, records and poll counters are reset per case, with every byte set to
        // 0xFF.
        chip_->mem.assign(kSize, 0xFF);
        chip_->writes.clear();
        chip_->refused = chip_->polls = 0;
        g_sleeps.clear();
        const std::vector<uint8_t> data = pattern(c.len);
        ASSERT_EQ(dc_eeprom_write(0, c.offset, c.len, data.data()), 0u);
        EXPECT_EQ(records(), c.want);
        // The data landed where it belongs and nothing else changed.
        std::vector<uint8_t> want(kSize, 0xFF);
        std::copy(data.begin(), data.end(), want.begin() + c.offset);
        EXPECT_TRUE(chip_->mem == want);
        // Each record: 10 ms, polls until the chip answers, 20 ms.
        const auto n = static_cast<unsigned>(c.want.size());
        // With n records, each is refused cycle_polls times before one poll is answered.
        EXPECT_EQ(chip_->refused, n * chip_->cycle_polls);
        EXPECT_EQ(chip_->polls, n);
        std::vector<uint32_t> pauses;
        for (unsigned i = 0; i < n; ++i)
            pauses.insert(pauses.end(), {10, 20});
        EXPECT_EQ(g_sleeps, pauses);
    }
}

TEST_F(Eeprom, AddressBytesAsSent)
{
    const uint8_t one = 0xA5;
    ASSERT_EQ(dc_eeprom_write(0, 0x1234, 1, &one), 0u);
    ASSERT_EQ(dc_eeprom_write(0, 0x3FFF, 1, &one), 0u);
    const std::vector<uint8_t> page = pattern(64);
    ASSERT_EQ(dc_eeprom_write(0, 128, 64, page.data()), 0u);
    ASSERT_EQ(g_raw_writes.size(), 3u);
    // The two address bytes come high byte first: 0x1234 is sent as 0x12, 0x34.
    EXPECT_THAT(g_raw_writes[0], ElementsAre(0x12, 0x34, 0xA5));
    EXPECT_THAT(g_raw_writes[1], ElementsAre(0x3F, 0xFF, 0xA5));
    // 2 address bytes + 64 data bytes; 128 is sent as 0x00, 0x80.
    ASSERT_EQ(g_raw_writes[2].size(), 66u);
    EXPECT_EQ(g_raw_writes[2][0], 0x00);
    EXPECT_EQ(g_raw_writes[2][1], 0x80);
}

// Unaligned writes of nearly the whole chip need the most records: 63
// single bytes, 254 pages and 63 single bytes.
TEST_F(Eeprom, LongUnalignedWritesAndWholeChip)
{
    struct Case {
        uint32_t offset, len;
        std::size_t records;
    };
    // The last case: 33 + 16000 ends at 16033, giving 31 bytes up to 64, 249 pages up to 16000,
    // and 33 tail bytes.
    const Case cases[] = {{1, kSize - 2, 63 + 254 + 63}, {1, kSize - 1, 63 + 255}, {0, kSize, 256}, {33, 16000, 31 + 249 + 33}};
    uint8_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        chip_->writes.clear();
        const std::vector<uint8_t> data = pattern(c.len, ++seed);
        ASSERT_EQ(dc_eeprom_write(0, c.offset, c.len, data.data()), 0u);
        EXPECT_EQ(chip_->writes.size(), c.records);
        std::vector<uint8_t> back(c.len);
        ASSERT_EQ(dc_eeprom_read(0, c.offset, c.len, back.data()), 0u);
        EXPECT_TRUE(back == data);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), chip_->mem.begin() + c.offset));
    }
}

TEST_F(Eeprom, RangesOutsideTheChipRefused)
{
    struct Case {
        const char *what;
        uint32_t offset, len;
        const char *line;
    };
    // The printed totallen is offset + len in hex without 32-bit truncation (0xFFFFFFF0 + 0x20 =
    // 0x100000010, 4 + 0xFFFFFFFF = 0x100000003), and a zero length is refused too.
    const Case cases[] = {
        {"two bytes at the last", 0x3FFF, 2, "Input error!totallen=4001,len=2\n"},
        {"nothing", 0x100, 0, "Input error!totallen=100,len=0\n"},
        {"past the end", 0x3FC1, 64, "Input error!totallen=4001,len=40\n"},
        // offset + len wraps to 0x10 in 32 bits
        {"32-bit wrap", 0xFFFFFFF0u, 0x20, "Input error!totallen=100000010,len=20\n"},
        {"huge length", 4, 0xFFFFFFFFu, "Input error!totallen=100000003,len=ffffffff\n"},
    };
    std::vector<uint8_t> buf(64, 0x5A);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout();
        EXPECT_EQ(dc_eeprom_write(0, c.offset, c.len, buf.data()), kBadParam);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
    }
    // A refused range reaches neither the bus nor the chip.
    EXPECT_TRUE(g_raw_writes.empty());
    EXPECT_EQ(chip_->transfers, 0u);
}

// ---- write cycle ----------------------------------------------------------------------

TEST_F(Eeprom, PollsUntilTheChipAnswersAtMostFiftyTimes)
{
    const uint8_t byte = 0x42;
    chip_->cycle_polls = 49;  // the 50th poll is answered
    EXPECT_EQ(dc_eeprom_write(0, 5, 1, &byte), 0u);
    EXPECT_EQ(chip_->refused, 49u);
    EXPECT_EQ(chip_->polls, 1u);

    struct Case {
        const char *what;
        unsigned cycle;
    };
    // 50 refusals is the limit: a chip that answers only on the 51st poll fails just like one that
    // never answers.
    for (const Case c : {Case{"answers too late", 50}, Case{"never answers", Eeprom24lc128::kEndless}}) {
        SCOPED_TRACE(c.what);
        chip_->refused = chip_->polls = 0;
        chip_->cycle_polls = c.cycle;
        g_sleeps.clear();
        CaptureStdout();
        EXPECT_EQ(dc_eeprom_write(0, 6, 1, &byte), kBusFailed);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr("Over time!\n"));
        EXPECT_EQ(chip_->refused, 50u);
        EXPECT_THAT(g_sleeps, ElementsAre(10u));  // no pause after a failed poll
        // Let the endless cycle end for the next case.
        chip_ = std::make_unique<Eeprom24lc128>();
        g_chip = chip_.get();
    }
}

TEST_F(Eeprom, WriteStopsAtTheFirstFailedRecord)
{
    const std::vector<uint8_t> data = pattern(100);
    // 100 bytes at 60: bus writes 1-4 are head bytes, 5 the page, 6-37 tail bytes.
    struct Case {
        const char *what;
        unsigned fail_write;
        const char *line;
        std::size_t written;
    };
    // A failed head byte prints a different line than a failed page or tail record. The record
    // count shows that earlier records stayed written: 4 head bytes, then 4 + 1 page.
    const Case cases[] = {
        {"head record", 1, "i2c_write error!rt=fffffffb\n", 0},
        {"page record", 5, "i2c_write error [-5]!\n", 4},
        {"tail record", 6, "i2c_write error [-5]!\n", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chip_->writes.clear();
        g_write_calls = 0;
        g_fail_write = c.fail_write;
        CaptureStdout();
        EXPECT_EQ(dc_eeprom_write(0, 60, 100, data.data()), kBusFailed);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        EXPECT_EQ(chip_->writes.size(), c.written);
        // The write call count equals the failing call's number, so nothing more went onto the bus
        // after the failure.
        EXPECT_EQ(g_write_calls, c.fail_write);
    }
    // Turns off the failure injection for the final write.
    g_fail_write = 0;
    // The lock was given back on every path.
    EXPECT_EQ(dc_eeprom_write(0, 60, 100, data.data()), 0u);
}

// ---- reads ------------------------------------------------------------------------------

TEST_F(Eeprom, ReadsInChunksOfWholePagesThenTheRest)
{
    const std::vector<uint8_t> data = pattern(kSize);
    chip_->mem = data;
    struct Case {
        uint32_t offset, len;
        std::vector<Rec> want;
    };
    // Reads go in 64-byte chunks from the offset whatever its alignment, then the remainder: 10 +
    // 64 = 74, 74 + 64 = 138, and 2 bytes to 140.
    const Case cases[] = {
        {10, 130, {{10, 64}, {74, 64}, {138, 2}}},
        {0x3FC0, 64, {{0x3FC0, 64}}},
        {0x3FFF, 1, {{0x3FFF, 1}}},
        {5, 0, {}},  // nothing to read: no bus traffic
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        chip_->reads.clear();
        // One guard byte past the length must still read 0xEE afterwards.
        std::vector<uint8_t> buf(c.len + 1, 0xEE);
        ASSERT_EQ(dc_eeprom_read(0, c.offset, c.len, buf.data()), 0u);
        std::vector<Rec> got;
        for (const auto &r : chip_->reads)
            got.push_back({r.addr, r.len});
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.len, data.begin() + c.offset));
        EXPECT_EQ(buf[c.len], 0xEE);
    }
}

TEST_F(Eeprom, ReadRefusalsAndFailures)
{
    std::vector<uint8_t> buf(200, 0xEE);
    struct Case {
        const char *what;
        uint32_t offset, len;
        const char *line;
    };
    // In the last case the printed line names a 64-byte piece ending at 0x100000000, not the full
    // 0x41 range, and it is still refused before any transfer.
    const Case cases[] = {
        {"past the end", 0x3FFF, 2, "Input error!totallen=4001,len=2\n"},
        {"32-bit wrap", 0xFFFFFFF0u, 0x20, "Input error!totallen=100000010,len=20\n"},
        {"wrap in the rest", 0xFFFFFFC0u, 0x41, "Input error!totallen=100000000,len=40\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout();
        EXPECT_EQ(dc_eeprom_read(0, c.offset, c.len, buf.data()), kBadParam);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
    }
    EXPECT_EQ(chip_->transfers, 0u);

    // A failure part-way keeps what was read before it.
    chip_->mem = pattern(kSize);
    g_write_read_calls = 0;
    // The second chunk, at 10 + 64 = 0x4A, fails. The first 64 bytes stay in buf, and buf[64]
    // keeps its 0xEE.
    g_fail_write_read = 2;
    CaptureStdout();
    EXPECT_EQ(dc_eeprom_read(0, 10, 130, buf.data()), kBusFailed);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("i2c_write_read error [-5]!\n"));
    EXPECT_THAT(out, HasSubstr("neeprom_24lc128_real_read(offset=4a) err!ret=1910006\n"));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 64, chip_->mem.begin() + 10));
    EXPECT_EQ(buf[64], 0xEE);

    g_write_read_calls = 0;
    // The third call, the 2-byte remainder at 0x8A = 138, is the one that fails.
    g_fail_write_read = 3;
    CaptureStdout();
    EXPECT_EQ(dc_eeprom_read(0, 10, 130, buf.data()), kBusFailed);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("neeprom_24lc128_real_read(offset=8a len=2) err!ret=1910006\n"));
    g_fail_write_read = 0;
}

}  // namespace
