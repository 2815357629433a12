// The NAND class: its checks and codes over a host driver, verified block
// writes, and the MTD driver over a simulated NAND partition.
#include <varda/nand.h>
#include <varda/os.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Class codes the tables below expect; the MTD tests write the driver's codes inline instead.
constexpr dc_errcode kNandBadParam = 0x2800001;
constexpr dc_errcode kSlotUsed = 0x2800002;
constexpr dc_errcode kSlotEmpty = 0x2800003;
constexpr dc_errcode kNandNoOp = 0x2800004;
constexpr dc_errcode kVerify = 0x2800060;

// Counts the occurrences of what in text, overlapping ones included, because each search restarts
// one character past the last hit; for example "aa" in "aaa" counts 2. The retry tests use it to
// count how many read lines a call printed.
std::size_t nand_count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- a host program's own driver: pages in memory -----------------------------

constexpr uint32_t kFakePage = 8;
constexpr uint32_t kOob = 2;
constexpr uint32_t kPagesPerBlock = 4;
// Bytes per page in the with-OOB calls: 8 + 2 = 10, so a block with OOB is 40 bytes, against 32
// without.
constexpr uint32_t kUnit = kFakePage + kOob;

// A host driver object whose ops table is handed to the class as its dc_nand_interf. fake casts
// that pointer back, which needs ops to stay the first member. The pointer members lead to the
// test's globals, so every object the install makes shares one page store, one write log and one
// destroy counter.
struct FakeNand {
    dc_nand_interf ops;
    dc_errcode init_rc;
    int *destroyed;
    std::map<uint32_t, std::vector<uint8_t>> *cells;  // by block * pages + page
    std::vector<uint32_t> *written;                   // pages written, in order
    uint32_t stuck_page;  // reads back with its first byte flipped; ~0 none
};

FakeNand *fake(dc_nand_interf *obj) { return reinterpret_cast<FakeNand *>(obj); }

// With a null param, init succeeds. Otherwise param points at the code init must return, which is
// how a config makes creation fail at init.
dc_errcode fake_nand_init(dc_nand_interf *obj, const void *param)
{
    return fake(obj)->init_rc = param == nullptr ? 0 : *static_cast<const dc_errcode *>(param);
}

// Bumps the shared counter before freeing the object itself, so a test can still see that a
// destroy happened after the object is gone.
dc_errcode fake_nand_destroy(dc_nand_interf *obj)
{
    ++*fake(obj)->destroyed;
    delete fake(obj);
    return 0;
}

// Replaces the whole cell with len bytes, so a page write leaves an 8-byte cell and an OOB write a
// 10-byte one. The page index, block × 4 + page, is logged in write order.
dc_errcode fake_nand_write(FakeNand &f, uint32_t block, uint32_t page, const void *buf, uint32_t len)
{
    auto &cell = (*f.cells)[block * kPagesPerBlock + page];
    cell.assign(static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + len);
    f.written->push_back(block * kPagesPerBlock + page);
    return 0;
}

// operator[] creates an empty cell for a page never written, and resize pads any cell to 10 bytes
// with 0xFF. Unwritten bytes therefore read as 0xFF, including the OOB of a page written without
// it. Flipping the stuck page's first bit after the copy makes a read-back compare fail while the
// stored cell stays as written.
dc_errcode fake_nand_read(FakeNand &f, uint32_t block, uint32_t page, void *buf, uint32_t len)
{
    const uint32_t at = block * kPagesPerBlock + page;
    auto &cell = (*f.cells)[at];
    cell.resize(kUnit, 0xFF);
    std::memcpy(buf, cell.data(), len);
    if (at == f.stuck_page)
        static_cast<uint8_t *>(buf)[0] ^= 1;
    return 0;
}

dc_errcode fake_write_page(dc_nand_interf *o, uint32_t b, uint32_t p, const void *buf)
{
    return fake_nand_write(*fake(o), b, p, buf, kFakePage);
}
dc_errcode fake_read_page(dc_nand_interf *o, uint32_t b, uint32_t p, void *buf)
{
    return fake_nand_read(*fake(o), b, p, buf, kFakePage);
}
dc_errcode fake_write_oob(dc_nand_interf *o, uint32_t b, uint32_t p, const void *buf)
{
    return fake_nand_write(*fake(o), b, p, buf, kUnit);
}
dc_errcode fake_read_oob(dc_nand_interf *o, uint32_t b, uint32_t p, void *buf)
{
    return fake_nand_read(*fake(o), b, p, buf, kUnit);
}
// Fixed geometry: 16 blocks of 8 × 4 = 32 bytes, with 2 OOB bytes per page. Erase leaves the cells
// untouched, so a block's old content survives it.
dc_errcode fake_blocks(dc_nand_interf *, uint32_t *n) { return *n = 16, 0; }
dc_errcode fake_block_size(dc_nand_interf *, uint32_t *n) { return *n = kFakePage * kPagesPerBlock, 0; }
dc_errcode fake_page_size(dc_nand_interf *, uint32_t *n) { return *n = kFakePage, 0; }
dc_errcode fake_oob_size(dc_nand_interf *, uint32_t *n) { return *n = kOob, 0; }
dc_errcode fake_nand_erase(dc_nand_interf *, uint32_t) { return 0; }

// What the next install hands out.
struct InstallPlan {
    // A nonzero rc makes install fail with that code before anything is built.
    dc_errcode rc = 0;
    // Install then returns 0 without writing *out.
    bool null_object = false;
    std::function<void(dc_nand_interf &)> strip;  // empties slots
};
// State shared between install, the fake ops and the tests; SetUp resets it because it outlives
// each test.
InstallPlan g_plan;
int g_nand_destroyed = 0;
std::map<uint32_t, std::vector<uint8_t>> g_cells;
std::vector<uint32_t> g_written;
uint32_t g_stuck = ~0u;
FakeNand *g_made = nullptr;  // the last object installed

// Checks rc, then null_object, and only then builds a full object. strip runs after the ops are
// filled, so a case can clear exactly one of them. The positional list leaves five slots null;
// DispatchCodes shows self_test, show, mark bad, status and ecc answering kNandNoOp on this
// object. stuck_page is copied here, so g_stuck has to be set before creation.
dc_errcode fake_nand_install(void **out)
{
    if (g_plan.rc != 0)
        return g_plan.rc;
    if (g_plan.null_object)
        return 0;
    auto *f = new FakeNand{};
    f->ops = {fake_nand_init,  fake_nand_destroy, nullptr,     nullptr,         fake_read_page, fake_write_page,
              fake_read_oob,   fake_write_oob,    fake_blocks, fake_block_size, fake_page_size, fake_oob_size,
              fake_nand_erase, nullptr,           nullptr,     nullptr};
    f->destroyed = &g_nand_destroyed;
    f->cells = &g_cells;
    f->written = &g_written;
    f->stuck_page = g_stuck;
    if (g_plan.strip)
        g_plan.strip(f->ops);
    *out = g_made = f;
    return 0;
}

class NandClass : public testing::Test {
protected:
    void SetUp() override
    {
        g_plan = {};
        g_nand_destroyed = 0;
        g_cells.clear();
        g_written.clear();
        g_stuck = ~0u;
    }
    void TearDown() override
    {
        // Deletes every slot a test left filled, so a failed assertion cannot leave behind a
        // device or lock that makes the next test's create return kSlotUsed.
        for (uint32_t i = 0; i < DC_NAND_SLOTS; ++i)
            if (g_nand_interf[i] != nullptr)
                dc_delete_nand(i);
    }
    // A null param makes fake_nand_init return 0, so creation with cfg_ succeeds.
    dc_dev_cfg cfg_{fake_nand_install, nullptr};
};

// Creation: every refusal leaves the slot and its lock empty.
TEST_F(NandClass, CreationCodes)
{
    struct Case {
        const char *what;
        uint32_t index;
        bool null_cfg, null_install;
        InstallPlan plan;
        dc_errcode want;
    };
    // Takes a pointer to a dc_nand_interf member and returns a plan step that nulls that one
    // member in the freshly built ops.
    auto strip = [](auto member) { return [member](dc_nand_interf &o) { o.*member = nullptr; }; };
    // The table follows the check order the codes reveal: index, then cfg, then the install
    // function, then install's own code passed through unchanged. A missing object or any missing
    // required member gives kSlotEmpty.
    const std::vector<Case> cases = {
        {"index 32", 32, false, false, {}, kNandBadParam},
        {"null cfg", 0, true, false, {}, kNandBadParam},
        {"null install", 0, false, true, {}, kNandBadParam},
        {"install fails", 0, false, false, {0x2810005, false, {}}, 0x2810005},
        {"no object", 0, false, false, {0, true, {}}, kSlotEmpty},
        {"no init", 0, false, false, {0, false, strip(&dc_nand_interf::init)}, kSlotEmpty},
        {"no destroy", 0, false, false, {0, false, strip(&dc_nand_interf::destroy)}, kSlotEmpty},
        {"no erase", 0, false, false, {0, false, strip(&dc_nand_interf::erase_block)}, kSlotEmpty},
        {"no block num", 0, false, false, {0, false, strip(&dc_nand_interf::get_block_num)}, kSlotEmpty},
        {"no page size", 0, false, false, {0, false, strip(&dc_nand_interf::get_page_size)}, kSlotEmpty},
        {"no read", 0, false, false, {0, false, strip(&dc_nand_interf::read_page)}, kSlotEmpty},
        {"no write", 0, false, false, {0, false, strip(&dc_nand_interf::write_page)}, kSlotEmpty},
        {"no read oob", 0, false, false, {0, false, strip(&dc_nand_interf::read_page_oob)}, kSlotEmpty},
        {"no write oob", 0, false, false, {0, false, strip(&dc_nand_interf::write_page_oob)}, kSlotEmpty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_plan = c.plan;
        // Reset so the delete below frees only an object built for this case; deleting null does
        // nothing for the cases that built none.
        g_made = nullptr;
        dc_dev_cfg cfg{c.null_install ? nullptr : fake_nand_install, nullptr};
        EXPECT_EQ(dc_new_nand(c.index, c.null_cfg ? nullptr : &cfg), c.want);
        delete g_made;  // an incomplete object is refused, not freed
        // Index 32 is out of range for the slot arrays, so only valid indexes are inspected.
        if (c.index < DC_NAND_SLOTS) {
            EXPECT_EQ(g_nand_interf[c.index], nullptr);
            EXPECT_EQ(g_nand_sem[c.index], nullptr);
        }
    }

    // A failed init destroys the object once and leaves no lock behind.
    g_plan = {};
    // Handed to init through the config's param. Init returns it, and the class then calls
    // destroy, which is counted once.
    const dc_errcode init_fails = 0x2810007;
    const dc_dev_cfg failing{fake_nand_install, &init_fails};
    EXPECT_EQ(dc_new_nand(5, &failing), init_fails);
    EXPECT_EQ(g_nand_destroyed, 1);
    EXPECT_EQ(g_nand_interf[5], nullptr);
    EXPECT_EQ(g_nand_sem[5], nullptr);

    // Slot 31 is accepted, while 32 is refused above and below.
    ASSERT_EQ(dc_new_nand(31, &cfg_), 0u);
    EXPECT_NE(g_nand_sem[31], nullptr);
    // A second create on a filled slot returns kSlotUsed, and a second delete on an emptied one
    // returns kSlotEmpty.
    EXPECT_EQ(dc_new_nand(31, &cfg_), kSlotUsed);
    EXPECT_EQ(dc_delete_nand(31), 0u);
    EXPECT_EQ(g_nand_sem[31], nullptr);
    EXPECT_EQ(dc_delete_nand(31), kSlotEmpty);
    EXPECT_EQ(dc_delete_nand(32), kNandBadParam);
}

// Every class function: bad index or pointer, empty slot, empty optional
// slot, as one table.
TEST_F(NandClass, DispatchCodes)
{
    ASSERT_EQ(dc_new_nand(2, &cfg_), 0u);
    uint32_t out = 0;
    dc_nand_ecc_stats stats{};
    // Sized for a block with OOB, 10 × 4 = 40 bytes, which also covers the 32-byte page-only
    // calls.
    uint8_t block[kUnit * kPagesPerBlock] = {};
    struct Case {
        const char *what;
        // index picks the slot; null_ptr swaps the out pointer for nullptr in the calls that take
        // one.
        std::function<dc_errcode(uint32_t index, bool null_ptr)> call;
        bool takes_ptr;
        dc_errcode on_device;  // on device 2, whose driver leaves the optional slots empty
    };
    const std::vector<Case> cases = {
        {"self_test", [](uint32_t i, bool) { return dc_nand_self_test(i); }, false, kNandNoOp},
        {"show", [](uint32_t i, bool) { return dc_nand_show(i); }, false, kNandNoOp},
        {"block num", [&](uint32_t i, bool n) { return dc_nand_get_block_num(i, n ? nullptr : &out); }, true, 0},
        {"block size", [&](uint32_t i, bool n) { return dc_nand_get_block_size(i, n ? nullptr : &out); }, true, 0},
        {"page size", [&](uint32_t i, bool n) { return dc_nand_get_page_size(i, n ? nullptr : &out); }, true, 0},
        {"oob size", [&](uint32_t i, bool n) { return dc_nand_get_oob_size(i, n ? nullptr : &out); }, true, 0},
        {"pages per block", [&](uint32_t i, bool n) { return dc_nand_get_pages_per_block(i, n ? nullptr : &out); },
         true, 0},
        {"size with oob", [&](uint32_t i, bool n) { return dc_nand_get_block_size_with_oob(i, n ? nullptr : &out); },
         true, 0},
        {"erase", [](uint32_t i, bool) { return dc_nand_erase_block(i, 1); }, false, 0},
        {"mark bad", [](uint32_t i, bool) { return dc_nand_mark_block_bad(i, 1); }, false, kNandNoOp},
        {"status", [&](uint32_t i, bool n) { return dc_nand_get_block_status(i, 1, n ? nullptr : &out); }, true,
         kNandNoOp},
        {"ecc", [&](uint32_t i, bool n) { return dc_nand_get_ecc_stats(i, n ? nullptr : &stats); }, true, kNandNoOp},
        {"write block", [&](uint32_t i, bool n) { return dc_nand_write_block(i, 1, n ? nullptr : block); }, true, 0},
        {"read block", [&](uint32_t i, bool n) { return dc_nand_read_block(i, 1, n ? nullptr : block); }, true, 0},
        {"write block oob",
         [&](uint32_t i, bool n) { return dc_nand_write_block_with_oob(i, 1, n ? nullptr : block); }, true, 0},
        {"read block oob", [&](uint32_t i, bool n) { return dc_nand_read_block_with_oob(i, 1, n ? nullptr : block); },
         true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 32 is out of range, and slot 3 was never created. For pointer-taking calls, a null
        // pointer is reported as kNandBadParam even on the empty slot and on the live device.
        EXPECT_EQ(c.call(32, false), kNandBadParam);
        EXPECT_EQ(c.call(3, false), kSlotEmpty);
        if (c.takes_ptr) {
            EXPECT_EQ(c.call(3, true), kNandBadParam);  // the pointer is tested before the slot
            EXPECT_EQ(c.call(2, true), kNandBadParam);
        }
        // On the live device the required calls succeed, and those whose driver slot is empty give
        // kNandNoOp.
        EXPECT_EQ(c.call(2, false), c.on_device);
    }
    // The with-OOB block size is (8 + 2) × 4 = 40: page plus OOB, times pages per block.
    EXPECT_EQ(dc_nand_get_block_size_with_oob(2, &out), 0u);
    EXPECT_EQ(out, kUnit * kPagesPerBlock);
}

TEST_F(NandClass, VerifiedBlockWriteStopsAtFirstMismatch)
{
    // Runs once per mode. SetUp is called by hand to clear the shared pages, write log and stuck
    // page between runs, because the fixture runs it only once per test.
    for (bool with_oob : {false, true}) {
        SCOPED_TRACE(with_oob ? "with oob" : "pages");
        SetUp();
        // Set before dc_new_nand because install copies it into the object; the page index is 3 ×
        // 4 + 1 = 13.
        g_stuck = 3 * kPagesPerBlock + 1;  // block 3, page 1
        ASSERT_EQ(dc_new_nand(0, &cfg_), 0u);
        // Bytes 0 to 39; page mode writes only the first 32.
        std::vector<uint8_t> data(kUnit * kPagesPerBlock);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        const auto write = with_oob ? dc_nand_write_block_with_oob : dc_nand_write_block;
        const auto read = with_oob ? dc_nand_read_block_with_oob : dc_nand_read_block;
        const uint32_t unit = with_oob ? kUnit : kFakePage;

        // Block 2 covers page indexes 8 to 11, all written in order because no page there is
        // stuck.
        EXPECT_EQ(write(0, 2, data.data()), 0u);
        EXPECT_EQ(g_written, (std::vector<uint32_t>{8, 9, 10, 11}));
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(read(0, 2, back.data()), 0u);
        // Only unit × 4 bytes are compared: 32 in page mode, 40 with OOB.
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + unit * kPagesPerBlock, data.begin()));

        g_written.clear();
        // Block 3 is pages 12 to 15. Page 13 reads back flipped, so the write stops after it and
        // returns kVerify without writing 14 or 15.
        EXPECT_EQ(write(0, 3, data.data()), kVerify);
        EXPECT_EQ(g_written, (std::vector<uint32_t>{12, 13}));  // pages 2 and 3 keep their old content
        // Frees slot 0 for the next mode's create, which would otherwise return kSlotUsed.
        dc_delete_nand(0);
    }
}

// A block write gives the slot's lock back.
TEST_F(NandClass, BlockWriteGivesTheLockBack)
{
    ASSERT_EQ(dc_new_nand(0, &cfg_), 0u);
    ASSERT_NE(g_nand_sem[0], nullptr);
    std::vector<uint8_t> data(kFakePage * kPagesPerBlock, 0x5A);
    EXPECT_EQ(dc_nand_write_block(0, 1, data.data()), 0u);
    // A zero-wait take succeeds only if the write released the lock; the up then gives it back.
    EXPECT_EQ(dc_sem_try_down(g_nand_sem[0], 0), 0u);
    EXPECT_EQ(dc_sem_up(g_nand_sem[0]), 0u);
}

// ---- the MTD driver over a simulated partition --------------------------------

constexpr uint32_t kMtdPage = 512;
constexpr uint32_t kMtdOob = 16;
constexpr uint32_t kMtdPpb = 4;
// 512 × 4 = 2048 = 0x800 bytes per block, with 8 blocks in all.
constexpr uint32_t kMtdBlock = kMtdPage * kMtdPpb;
constexpr uint32_t kMtdBlocks = 8;

// Index 3 makes this the partition the tests open as /dev/mtd3. oob lets a test build a partition
// without OOB bytes.
MtdConfig nand_config(uint32_t oob = kMtdOob)
{
    MtdConfig c;
    c.name = "nandtest";
    c.type = kMtdNandFlash;
    c.size = uint64_t{kMtdBlock} * kMtdBlocks;
    c.erase_size = kMtdBlock;
    c.write_size = kMtdPage;
    c.oob_size = oob;
    c.index = 3;
    c.fresh = true;
    return c;
}

class MtdNandDriver : public testing::Test {
protected:
    void SetUp() override
    {
        // The partition has to exist before the MTD install opens it by path.
        mtd_ = &add_mtd(nand_config());
        ASSERT_TRUE(mtd_->ok());
        ASSERT_EQ(dc_new_nand(0, &cfg_), 0u);
    }
    void TearDown() override
    {
        for (uint32_t i = 0; i < DC_NAND_SLOTS; ++i)
            if (g_nand_interf[i] != nullptr)
                dc_delete_nand(i);
    }
    // Byte i is seed + 7i modulo 256. Because 7 is odd, values repeat only every 256 bytes, so a
    // shifted or misplaced copy does not compare equal.
    static std::vector<uint8_t> pattern(std::size_t len, uint8_t seed)
    {
        std::vector<uint8_t> v(len);
        for (std::size_t i = 0; i < len; ++i)
            v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }

    // Kept to read the partition's raw bytes and op log and to inject faults beneath the driver.
    MtdDevice *mtd_ = nullptr;
    dc_nand_mtd_cfg mtd_cfg_{"/dev/mtd3"};
    dc_dev_cfg cfg_{dc_nand_mtd_install, &mtd_cfg_};
};

TEST_F(MtdNandDriver, Geometry)
{
    uint32_t v = 0;
    // The with-OOB block size is 2048 + 16 × 4 = 2112.
    const std::pair<dc_errcode (*)(uint32_t, uint32_t *), uint32_t> cases[] = {
        {dc_nand_get_block_num, kMtdBlocks},       {dc_nand_get_block_size, kMtdBlock},
        {dc_nand_get_page_size, kMtdPage},         {dc_nand_get_oob_size, kMtdOob},
        {dc_nand_get_pages_per_block, kMtdPpb},    {dc_nand_get_block_size_with_oob, kMtdBlock + kMtdOob * kMtdPpb},
    };
    for (const auto &[get, want] : cases) {
        v = 0;
        EXPECT_EQ(get(0, &v), 0u);
        EXPECT_EQ(v, want);
    }
    CaptureStdout();
    EXPECT_EQ(dc_nand_show(0), 0u);
    // show prints the geometry in hex: 8 blocks, 0x800 = 2048, 0x200 = 512 and 0x10 = 16.
    EXPECT_EQ(GetCapturedStdout(),
              "nand {/dev/mtd3} info>>>\nblock num : 0x8\nblock size : 0x800\npage size: 0x200\noob size: 0x10\n");
    EXPECT_EQ(dc_nand_self_test(0), 0u);
}

// 128 KiB blocks, 2 KiB pages and 64-byte OOB.
TEST_F(MtdNandDriver, BlockSizeWithOobOfLargePages)
{
    MtdConfig c = nand_config(64);
    c.erase_size = 128 * 1024;
    c.write_size = 2048;
    c.size = 2ull * c.erase_size;
    // Slot 0 already holds /dev/mtd3 from SetUp, so this partition goes to index 4 and slot 1.
    c.index = 4;
    ASSERT_TRUE(add_mtd(c).ok());
    dc_nand_mtd_cfg path{"/dev/mtd4"};
    const dc_dev_cfg cfg{dc_nand_mtd_install, &path};
    ASSERT_EQ(dc_new_nand(1, &cfg), 0u);
    uint32_t v = 0;
    EXPECT_EQ(dc_nand_get_block_size_with_oob(1, &v), 0u);
    // 128 KiB holds 131072 / 2048 = 64 pages, so the size with OOB is 131072 + 64 × 64 = 135168.
    EXPECT_EQ(v, 135168u);
}

TEST_F(MtdNandDriver, PageAndOobRoundTrips)
{
    const auto page = pattern(kMtdPage, 1);
    dc_nand_interf *obj = g_nand_interf[0];
    // Block 2 page 3 sits at raw offset 2 × 2048 + 3 × 512 = 5632. read_page fills only the first
    // 512 bytes of back.
    ASSERT_EQ(obj->write_page(obj, 2, 3, page.data()), 0u);
    std::vector<uint8_t> back(kMtdPage + kMtdOob);
    ASSERT_EQ(obj->read_page(obj, 2, 3, back.data()), 0u);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), back.begin()));
    EXPECT_EQ(mtd_->raw(2 * kMtdBlock + 3 * kMtdPage, kMtdPage), page);

    const auto unit = pattern(kMtdPage + kMtdOob, 9);
    // A page-with-OOB unit is 528 bytes: the first 512 go to the page and the last 16 to its OOB,
    // which raw_oob finds by absolute page 5 × 4 = 20.
    ASSERT_EQ(obj->write_page_oob(obj, 5, 0, unit.data()), 0u);
    ASSERT_EQ(obj->read_page_oob(obj, 5, 0, back.data()), 0u);
    EXPECT_EQ(back, unit);
    EXPECT_EQ(mtd_->raw_oob(5 * kMtdPpb), std::vector<uint8_t>(unit.begin() + kMtdPage, unit.end()));

    // Whole blocks, with and without OOB, through the class.
    const auto blk = pattern(kMtdBlock, 3);
    EXPECT_EQ(dc_nand_write_block(0, 6, blk.data()), 0u);
    std::vector<uint8_t> blk_back(kMtdBlock);
    EXPECT_EQ(dc_nand_read_block(0, 6, blk_back.data()), 0u);
    EXPECT_EQ(blk_back, blk);
    const auto blk_oob = pattern((kMtdPage + kMtdOob) * kMtdPpb, 5);
    // The with-OOB block buffer is 528 × 4 = 2112 bytes.
    EXPECT_EQ(dc_nand_write_block_with_oob(0, 7, blk_oob.data()), 0u);
    std::vector<uint8_t> oob_back(blk_oob.size());
    EXPECT_EQ(dc_nand_read_block_with_oob(0, 7, oob_back.data()), 0u);
    EXPECT_EQ(oob_back, blk_oob);

    // Erasing leaves every byte of block 7 at 0xFF.
    EXPECT_EQ(dc_nand_erase_block(0, 7), 0u);
    EXPECT_EQ(mtd_->raw(7 * kMtdBlock, kMtdBlock), std::vector<uint8_t>(kMtdBlock, 0xFF));
}

TEST_F(MtdNandDriver, OutsideTheGeometry)
{
    dc_nand_interf *obj = g_nand_interf[0];
    std::vector<uint8_t> buf(kMtdPage + kMtdOob);
    // Block 8 is one past the last block, and page 4 one past the last page of a block.
    const std::pair<uint32_t, uint32_t> places[] = {{kMtdBlocks, 0}, {0, kMtdPpb}};
    for (const auto &[block, page] : places) {
        EXPECT_EQ(obj->read_page(obj, block, page, buf.data()), 0x281005Du);
        EXPECT_EQ(obj->write_page(obj, block, page, buf.data()), 0x281005Du);
        EXPECT_EQ(obj->read_page_oob(obj, block, page, buf.data()), 0x281005Du);
        EXPECT_EQ(obj->write_page_oob(obj, block, page, buf.data()), 0x281005Du);
    }
    EXPECT_EQ(dc_nand_erase_block(0, kMtdBlocks), 0x281005Du);
    // An empty op log shows the driver refused each call before reaching the partition.
    EXPECT_TRUE(mtd_->ops().empty());
}

TEST_F(MtdNandDriver, BadBlocks)
{
    // Preset to 7 so that a 0 read back proves the call wrote the status.
    uint32_t bad = 7;
    EXPECT_EQ(dc_nand_get_block_status(0, 4, &bad), 0u);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(dc_nand_mark_block_bad(0, 4), 0u);
    EXPECT_TRUE(mtd_->is_bad(4));
    EXPECT_EQ(dc_nand_get_block_status(0, 4, &bad), 0u);
    EXPECT_EQ(bad, 1u);
    dc_nand_ecc_stats stats{};
    EXPECT_EQ(dc_nand_get_ecc_stats(0, &stats), 0u);
    // The ECC statistics count the block just marked.
    EXPECT_EQ(stats.badblocks, 1u);
    // Outside the partition the MTD layer refuses.
    CaptureStdout();
    // Block 8 lies past the partition, so the status request fails and the driver prints the errno
    // line.
    EXPECT_EQ(dc_nand_get_block_status(0, kMtdBlocks, &bad), 0x2810009u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("ioctl( MEMGETBADBLOCK) errno="));
}

// A page that keeps failing ECC is read four times; one that fails twice is
// read a third time and comes back right.
TEST_F(MtdNandDriver, UncorrectableErrorAfterFourReads)
{
    const auto page = pattern(kMtdPage, 4);
    dc_nand_interf *obj = g_nand_interf[0];
    ASSERT_EQ(obj->write_page(obj, 1, 2, page.data()), 0u);
    ASSERT_EQ(obj->write_page(obj, 1, 3, page.data()), 0u);
    std::vector<uint8_t> back(kMtdPage);

    // kMtdPpb + 2 is absolute page 6, block 1 page 2.
    mtd_->inject_uncorrectable(kMtdPpb + 2);
    CaptureStdout();
    EXPECT_EQ(obj->read_page(obj, 1, 2, back.data()), 0x2810006u);
    // Four failed reads print three lines, one per retry.
    EXPECT_EQ(nand_count_of(GetCapturedStdout(), "read<0x" ), 3u);
    EXPECT_EQ(mtd_->ecc_stats().failed, 4u);

    // Page 7 fails twice and then reads back right; its two retries give two lines.
    mtd_->inject_uncorrectable(kMtdPpb + 3, 2);
    CaptureStdout();
    EXPECT_EQ(obj->read_page(obj, 1, 3, back.data()), 0u);
    EXPECT_EQ(nand_count_of(GetCapturedStdout(), "read<0x"), 2u);
    EXPECT_EQ(back, page);

    // Corrected bit flips are no failure.
    mtd_->inject_bitflips(kMtdPpb + 3, 2, 1);
    EXPECT_EQ(obj->read_page(obj, 1, 3, back.data()), 0u);
    EXPECT_EQ(back, page);
    dc_nand_ecc_stats stats{};
    EXPECT_EQ(dc_nand_get_ecc_stats(0, &stats), 0u);
    EXPECT_EQ(stats.corrected, 2u);
    // The 6 failures are the 4 from page 6 plus the 2 from page 7; the 2 corrected come from the
    // injected bit flips.
    EXPECT_EQ(stats.failed, 6u);
}

TEST_F(MtdNandDriver, WriteFailuresReachTheCaller)
{
    const auto blk = pattern(kMtdBlock, 2);
    // Block 2's write fails with EIO, and the driver's code reaches the caller of the block write
    // while the driver logs the file and descriptor.
    mtd_->fail_write(2, EIO, 1);
    CaptureStdout();
    EXPECT_EQ(dc_nand_write_block(0, 2, blk.data()), 0x2810008u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("file</dev/mtd3> fd<"));
    // An erase failure on block 3 reaches the caller the same way, logged with errno 5, which is
    // EIO on Linux.
    mtd_->fail_erase(3, EIO, 1);
    CaptureStdout();
    EXPECT_EQ(dc_nand_erase_block(0, 3), 0x281005Fu);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("ioclt(MEMERASE) errno(5)"));
}

// Without OOB bytes a page-with-OOB write is a page write.
TEST(MtdNandNoOob, WritesOnlyThePage)
{
    // There is no fixture here, so the test builds the partition and deletes slot 9 itself.
    MtdDevice &mtd = add_mtd(nand_config(0));
    ASSERT_TRUE(mtd.ok());
    dc_nand_mtd_cfg path{"/dev/mtd3"};
    const dc_dev_cfg cfg{dc_nand_mtd_install, &path};
    ASSERT_EQ(dc_new_nand(9, &cfg), 0u);
    std::vector<uint8_t> page(kMtdPage, 0x42);
    dc_nand_interf *obj = g_nand_interf[9];
    EXPECT_EQ(obj->write_page_oob(obj, 0, 1, page.data()), 0u);
    const auto ops = mtd.ops();
    // With no OOB bytes, the with-OOB write issues a single Write op.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, MtdOp::Kind::Write);
    EXPECT_EQ(dc_delete_nand(9), 0u);
}

TEST(MtdNandInit, RefusesWhatIsNotNand)
{
    // A NOR partition at index 1 and an MLC NAND one at index 2 are both refused as not NAND;
    // /dev/mtd7 was never added, so its open fails.
    MtdConfig nor;
    nor.name = "nor";
    nor.type = kMtdNorFlash;
    nor.size = 0x20000;
    nor.erase_size = 0x10000;
    nor.index = 1;
    nor.fresh = true;
    ASSERT_TRUE(add_mtd(nor).ok());
    MtdConfig mlc = nand_config();
    mlc.type = kMtdMlcNandFlash;
    mlc.index = 2;
    ASSERT_TRUE(add_mtd(mlc).ok());

    struct Case {
        const char *path;
        dc_errcode want;
        const char *line;
    };
    const Case cases[] = {
        {"/dev/mtd1", 0x2810001, "</dev/mtd1> is not nand mtd\n"},
        {"/dev/mtd2", 0x2810001, "</dev/mtd2> is not nand mtd\n"},
        {"/dev/mtd7", 0x2810007, "open</dev/mtd7> errno<"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        dc_nand_mtd_cfg path{c.path};
        const dc_dev_cfg cfg{dc_nand_mtd_install, &path};
        CaptureStdout();
        EXPECT_EQ(dc_new_nand(4, &cfg), c.want);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        // Every refusal leaves slot 4 empty and without a lock.
        EXPECT_EQ(g_nand_interf[4], nullptr);
        EXPECT_EQ(g_nand_sem[4], nullptr);
    }
    // A null param, and a direct install call with a null output pointer, both give the same code
    // as a partition that is not NAND.
    const dc_dev_cfg no_param{dc_nand_mtd_install, nullptr};
    EXPECT_EQ(dc_new_nand(4, &no_param), 0x2810001u);
    EXPECT_EQ(dc_nand_mtd_install(nullptr), 0x2810001u);
}

}  // namespace
