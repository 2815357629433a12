// Secure-boot provisioning: the entry's checks, the copy repair as a table,
// the CRTM rule, the info dumps and the enable result, the active state;
// the key material reaching the register window but not the flash; and
// power cuts at every byte over the flash class on simulated NOR.
#include <varda/flash.h>
#include <varda/sbprov.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nor_flash.h>
#include <test_util.h>
#include <varda_sim/mtd.h>
#include <varda_sim/soc.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace varda::sim;
using testing::HasSubstr;
using Record = std::vector<uint8_t>;

constexpr uint64_t kWindow = 0xA0000000;
constexpr size_t kLen = DC_SB_PROC_INFO_LEN;
constexpr uint32_t kCopyAt[2] = {0x0000, 0x1000};

void *num(uintptr_t v) { return reinterpret_cast<void *>(v); }

uint32_t word(const Record &r, size_t i)
{
    uint32_t v;
    std::memcpy(&v, r.data() + 4 * i, 4);
    return v;
}
void set_word(Record &r, size_t i, uint32_t v) { std::memcpy(r.data() + 4 * i, &v, 4); }

uint32_t check_of(const Record &r)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < kLen / 4; ++i)
        sum += i == 3 ? 0 : word(r, i);
    return 0u - sum;
}

// A record as the firmware leaves it: magic, CRTM text, data, a valid check.
Record record(uint8_t seed, const char *crtm = "1.7.0", bool valid = true)
{
    Record r(kLen, 0);
    set_word(r, 0, DC_SB_PROC_MAGIC);
    set_word(r, 2, 0x2000000);
    std::strcpy(reinterpret_cast<char *>(r.data() + 0x20), crtm);
    for (size_t i = 0x100; i < 0x120; ++i)
        r[i] = static_cast<uint8_t>(seed + i);
    for (size_t i = 0x420; i < kLen; ++i)
        r[i] = static_cast<uint8_t>(seed * 3 + i);
    set_word(r, 3, check_of(r) + (valid ? 0 : 1));
    return r;
}

// The copies' flash in RAM, with failures on request.
struct Ram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x2000, 0xFF);
    std::vector<uint32_t> writes;  // addresses, in order
    int fail_read_at = -1;         // the n-th read fails (0 = the next)
    int fail_write_at = -1;
    long budget = -1;              // bytes that still reach the cells; -1: no cut
} g_ram;

int ram_read(uint32_t addr, uint32_t len, void *buf)
{
    if (g_ram.fail_read_at >= 0 && g_ram.fail_read_at-- == 0)
        return -1;
    if (addr + len > g_ram.bytes.size())
        return -1;
    std::memcpy(buf, g_ram.bytes.data() + addr, len);
    return 0;
}

int ram_write(uint32_t addr, uint32_t len, const void *buf)
{
    if (g_ram.fail_write_at >= 0 && g_ram.fail_write_at-- == 0)
        return -1;
    if (addr + len > g_ram.bytes.size())
        return -1;
    g_ram.writes.push_back(addr);
    const auto *b = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i < len; ++i) {
        if (g_ram.budget == 0)
            return -1;  // the power is gone: nothing more reaches the cells
        if (g_ram.budget > 0)
            --g_ram.budget;
        g_ram.bytes[addr + i] = b[i];
    }
    return 0;
}

sb_block_cfg ram_cfg()
{
    sb_block_cfg cfg{};
    for (int c = 0; c < 2; ++c)
        cfg.copy[c] = {kCopyAt[c], 0, ram_read, ram_write};
    return cfg;
}

Record copy_in_ram(int c)
{
    return Record(g_ram.bytes.begin() + kCopyAt[c], g_ram.bytes.begin() + kCopyAt[c] + kLen);
}
void put_copy(int c, const Record &r) { std::copy(r.begin(), r.end(), g_ram.bytes.begin() + kCopyAt[c]); }
void put_active(int c, uint32_t magic, uint32_t state)
{
    std::memcpy(g_ram.bytes.data() + kCopyAt[c] + kLen, &magic, 4);
    std::memcpy(g_ram.bytes.data() + kCopyAt[c] + kLen + 4, &state, 4);
}

struct Provisioning : testing::Test {
    SysctlDevice *sysctl = nullptr;
    char result[DC_SB_RESULT_LEN] = {};

    void SetUp() override
    {
        g_ram = Ram{};
        sysctl = &Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");
        Board::instance().add_uio("sec_boot_reg", {{"sb_reg", kWindow, 0, 0x3000}});
    }
    void configure()
    {
        const sb_block_cfg cfg = ram_cfg();
        ASSERT_EQ(dc_sec_boot_ate_entry(DC_SB_CMD_CONFIG, const_cast<sb_block_cfg *>(&cfg), result, nullptr), 0);
    }
    int run(uint32_t cmd, void *arg = nullptr, void *out = nullptr)
    {
        std::memset(result, 0, sizeof result);
        return dc_sec_boot_ate_entry(cmd, arg, result, out);
    }
};

TEST_F(Provisioning, EntryChecksAndConfiguration)
{
    EXPECT_EQ(dc_sec_boot_ate_entry(DC_SB_CMD_INFO, nullptr, nullptr, nullptr), DC_SB_NULL);
    for (uint32_t cmd : {1u, 2u, 3u, 4u, 5u, 6u}) {
        EXPECT_EQ(run(cmd, num(0)), DC_SB_NOT_CONFIGURED) << cmd;
        EXPECT_STREQ(result, "block cfg info is invalide.");
    }
    EXPECT_EQ(run(DC_SB_CMD_CONFIG, nullptr), DC_SB_BAD_CONFIG);
    EXPECT_STREQ(result, "cfg sb active block info err.");

    // Copies that would overwrite each other are no copies.
    sb_block_cfg overlapping = ram_cfg();
    overlapping.copy[1].addr = kCopyAt[0] + kLen + 4;
    EXPECT_EQ(run(DC_SB_CMD_CONFIG, &overlapping), DC_SB_BAD_CONFIG);
    sb_block_cfg at_end = ram_cfg();
    at_end.copy[1].addr = 0xFFFFFF00;
    EXPECT_EQ(run(DC_SB_CMD_CONFIG, &at_end), DC_SB_BAD_CONFIG);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE), DC_SB_NOT_CONFIGURED) << "a refused configuration is not taken";

    configure();
    sb_block_cfg other = ram_cfg();
    other.copy[0].addr = 0x1800;  // ignored: the first configuration stays
    EXPECT_EQ(run(DC_SB_CMD_CONFIG, &other), 0);
    EXPECT_EQ(run(DC_SB_CMD_SET_ACTIVE, num(7)), 0);
    EXPECT_STREQ(result, "set active state success.");
    uint32_t state = 0;
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 7u);
    // The state first, its magic last, copy 0 before copy 1.
    EXPECT_EQ(g_ram.writes,
              (std::vector<uint32_t>{kCopyAt[0] + kLen + 4, kCopyAt[0] + kLen, kCopyAt[1] + kLen + 4, kCopyAt[1] + kLen}));
    EXPECT_EQ(run(9), -1);
    EXPECT_STREQ(result, "invalide cmd_code fail.");
}

TEST_F(Provisioning, AlreadySecureTouchesNothing)
{
    sysctl->real_sec_boot = 1;
    Board::instance().physmem().write(kWindow, std::string(64, 'w').data(), 64);
    const std::vector<uint8_t> keys(DC_SB_KEY_LEN, 0x5A);
    EXPECT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), 0);
    EXPECT_STREQ(result, "already in security boot mode.");
    EXPECT_TRUE(g_ram.writes.empty());
    std::string window(64, '\0');
    Board::instance().physmem().read(kWindow, window.data(), 64);
    EXPECT_EQ(window, std::string(64, 'w'));

    // On such a chip the enable result is success whatever the word says.
    configure();
    Record r = record(1);
    set_word(r, 2, 0x1234);
    set_word(r, 3, check_of(r));
    put_copy(0, r);
    put_copy(1, r);
    EXPECT_EQ(run(DC_SB_CMD_RESULT), 0);
    EXPECT_STREQ(result, "get security boot active result success.");
}

TEST_F(Provisioning, EnableGivesKeysToTheWindowOnly)
{
    configure();
    std::vector<uint8_t> keys(DC_SB_KEY_LEN);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<uint8_t>(0xA0 + i % 37);
    EXPECT_EQ(run(DC_SB_CMD_ENABLE, nullptr), DC_SB_NULL);
    ASSERT_EQ(run(DC_SB_CMD_ENABLE, keys.data()), 0);
    EXPECT_STREQ(result, "enable security boot active success.");

    Record window(kLen);
    Board::instance().physmem().read(kWindow, window.data(), kLen);
    EXPECT_EQ(word(window, 0), DC_SB_PROC_MAGIC);
    EXPECT_EQ(Record(window.begin() + 0x120, window.begin() + 0x420), keys);
    EXPECT_EQ(word(window, 3), check_of(window));

    for (int c = 0; c < 2; ++c) {
        const Record stored = copy_in_ram(c);
        EXPECT_EQ(Record(stored.begin() + 0x120, stored.begin() + 0x420), Record(DC_SB_KEY_LEN, 0)) << c;
        Record without_keys = window;
        std::fill(without_keys.begin() + 0x120, without_keys.begin() + 0x420, 0);
        EXPECT_EQ(stored, without_keys) << "the check word still counts the keys";
    }
    uint32_t state = 0;
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 1u);
}

TEST_F(Provisioning, StoreFailuresAreReported)
{
    configure();
    const std::vector<uint8_t> keys(DC_SB_KEY_LEN, 1);
    g_ram.fail_write_at = 1;  // the second copy
    EXPECT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), -1);
    EXPECT_STREQ(result, "enable security boot active fail.");
    g_ram.fail_read_at = 1;
    EXPECT_EQ(run(DC_SB_CMD_INFO, num(0), std::vector<char>(DC_SB_INFO_OUT_MODE0).data()), DC_SB_READ_FAILED);
    EXPECT_STREQ(result, "info load ctrl info err.");
    g_ram.fail_read_at = 0;
    EXPECT_EQ(run(DC_SB_CMD_RESULT), DC_SB_READ_FAILED);
    EXPECT_STREQ(result, "state load ctrl info err.");

    // The repair's write fails; a record without the magic loads as none.
    Record r = record(1);
    put_copy(0, r);
    set_word(r, 5, 77);  // the repair must write
    put_copy(1, r);
    g_ram.fail_write_at = 0;
    EXPECT_EQ(run(DC_SB_CMD_RESULT), DC_SB_WRITE_FAILED);
    EXPECT_STREQ(result, "state load ctrl info err.");
    Record nomagic = record(1);
    set_word(nomagic, 0, 0x12345678);
    set_word(nomagic, 3, check_of(nomagic));
    put_copy(0, nomagic);
    put_copy(1, nomagic);
    EXPECT_EQ(run(DC_SB_CMD_INFO, num(1), std::vector<char>(DC_SB_INFO_OUT_MODE1).data()), DC_SB_BAD_MAGIC);
    EXPECT_STREQ(result, "info load ctrl info err.");
}

TEST_F(Provisioning, RepairChoosesAGoodCopyAndNeverBlessesABadOne)
{
    configure();
    const Record a = record(1);
    const Record b = record(2);
    const Record bad_a = record(1, "1.7.0", false);
    const Record bad_b = record(2, "1.7.0", false);
    struct Case {
        const char *what;
        Record copy0, copy1;
        const Record *want;  // content, repair state and check word aside
        uint32_t state;
        bool check_recomputed;
        std::vector<uint32_t> writes;
    } cases[] = {
        {"equal, valid", a, a, &a, 9, true, {kCopyAt[1], kCopyAt[0]}},
        {"equal, check wrong", bad_a, bad_a, &bad_a, 10, false, {kCopyAt[1], kCopyAt[0]}},
        {"copy 0 corrupt", bad_a, b, &b, 12, true, {kCopyAt[0], kCopyAt[1]}},
        {"both valid, different", a, b, &b, 12, true, {kCopyAt[0], kCopyAt[1]}},
        {"copy 1 corrupt", a, bad_b, &a, 11, true, {kCopyAt[1], kCopyAt[0]}},
        {"both corrupt", bad_a, bad_b, &bad_a, 13, false, {kCopyAt[1], kCopyAt[0]}},
        // Copies that differ only in a wrong check word: the valid one is kept.
        {"only copy 0's check word wrong", bad_a, a, &a, 12, true, {kCopyAt[0], kCopyAt[1]}},
        {"only copy 1's check word wrong", a, bad_a, &a, 11, true, {kCopyAt[1], kCopyAt[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_copy(0, c.copy0);
        put_copy(1, c.copy1);
        g_ram.writes.clear();
        EXPECT_GE(run(DC_SB_CMD_RESULT), 0);
        EXPECT_EQ(g_ram.writes, c.writes) << "the copy not chosen is written first";
        const Record got = copy_in_ram(0);
        EXPECT_EQ(copy_in_ram(1), got);
        EXPECT_EQ(word(got, 5), c.state);
        Record want = *c.want;
        set_word(want, 5, c.state);
        if (c.check_recomputed) {
            EXPECT_EQ(word(got, 3), check_of(got));
            set_word(want, 3, check_of(want));
        } else {
            EXPECT_NE(word(got, 3), check_of(got)) << "a corrupt copy keeps its check word";
        }
        EXPECT_EQ(got, want);
        g_ram.writes.clear();
        EXPECT_GE(run(DC_SB_CMD_RESULT), 0);
        if (c.state == 9 || c.state == 10) {
            EXPECT_TRUE(g_ram.writes.empty()) << "copies already holding the bytes are not written";
        }
    }
}

TEST_F(Provisioning, CrtmRuleOnAWrongCheckCode)
{
    configure();
    struct Case {
        const char *crtm;
        int rc;
    } cases[] = {
        {"1.6.9", 0}, {"1.7.0", 0}, {"1.7.0.1", 0}, {"1.7.1", DC_SB_CHECK_FAILED},
        {"2.0", DC_SB_CHECK_FAILED}, {"", 0}, {"1.12345678901234567.0", 0}, {"0x1.7.0", 0}, {"0x2.0", DC_SB_CHECK_FAILED},
    };
    std::vector<char> out(DC_SB_INFO_OUT_MODE0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crtm);
        const Record bad = record(3, c.crtm, false);
        put_copy(0, bad);
        put_copy(1, bad);
        EXPECT_EQ(run(DC_SB_CMD_INFO, num(1), out.data()), c.rc);
        const Record stored = copy_in_ram(0);
        EXPECT_EQ(copy_in_ram(1), stored);
        EXPECT_EQ(word(stored, 3) == check_of(stored), c.rc == 0) << "recovered only at or below 1.7.0";
        EXPECT_STREQ(result, c.rc == 0 ? "get security boot info success." : "get security boot info fail.");
        if (c.rc == 0) {
            // Recovered copies load as equal and valid from now on.
            EXPECT_EQ(run(DC_SB_CMD_INFO, num(1), out.data()), 0);
            EXPECT_EQ(word(copy_in_ram(0), 5), 9u);
        }
    }
}

TEST_F(Provisioning, InfoDumps)
{
    configure();
    Record r = record(4, std::string(223, '7').c_str());
    put_copy(0, r);
    put_copy(1, r);
    const size_t sizes[] = {DC_SB_INFO_OUT_MODE0, DC_SB_INFO_OUT_MODE1, DC_SB_INFO_OUT_MODE2};
    std::string outs[3];
    for (uintptr_t mode = 0; mode < 3; ++mode) {
        std::vector<char> out(sizes[mode], '#');
        ASSERT_EQ(run(DC_SB_CMD_INFO, num(mode), out.data()), 0) << mode;
        outs[mode] = out.data();
        EXPECT_EQ(outs[mode].size() + 1, sizes[mode]) << "the constant is the mode's whole output, mode " << mode;
    }
    const Record stored = copy_in_ram(0);
    char head[300];
    std::snprintf(head, sizeof head, "CRTM Version: %s, Check_code: 0x%08x\r\n", std::string(223, '7').c_str(),
                  word(stored, 3));
    EXPECT_EQ(outs[0].substr(0, std::strlen(head)), head);
    const std::string feature = outs[0].substr(std::strlen(head) + 20, 74);
    char first[16];
    std::snprintf(first, sizeof first, " %02x%02x%02x%02x", stored[0x100], stored[0x101], stored[0x102],
                  stored[0x103]);
    EXPECT_EQ(feature.substr(0, 9), first);
    EXPECT_EQ(feature.substr(72), "\r\n");
    EXPECT_THAT(outs[2], testing::EndsWith("\r\nPrint feature code end.\r\n"));
    EXPECT_EQ(std::count(outs[1].begin(), outs[1].end(), '\n'), 8);
    EXPECT_EQ(run(DC_SB_CMD_INFO, num(3), std::vector<char>(64).data()), DC_SB_BAD_MODE);
    EXPECT_EQ(run(DC_SB_CMD_INFO, num(0), nullptr), DC_SB_NULL);
}

TEST_F(Provisioning, EnableResultAndActiveState)
{
    configure();
    const struct {
        uint32_t w;
        int rc;
    } results[] = {{0x2000000, 1}, {0x2000003, 1}, {0x200B40C, 2}, {0x200B420, 2},
                   {0x200B424, 4}, {0, 3},         {3, 3},         {0x1234, 4}};
    for (const auto &c : results) {
        Record r = record(5);
        set_word(r, 2, c.w);
        set_word(r, 3, check_of(r));
        put_copy(0, r);
        put_copy(1, r);
        EXPECT_EQ(run(DC_SB_CMD_RESULT), c.rc) << std::hex << c.w;
        EXPECT_STREQ(result, "get security boot active result fail.");
    }

    uint32_t state = 99;
    put_active(0, 0x11223345, 3);
    put_active(1, DC_SB_ACTIVE_MAGIC, 1);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 1u);
    put_active(1, 0, 1);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, nullptr), DC_SB_NULL);
    put_active(0, DC_SB_ACTIVE_MAGIC, 5);
    put_active(1, DC_SB_ACTIVE_MAGIC, 6);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 5u) << "copy 0 answers first";

    // Setting takes a valid magic away first and puts it back last; a copy
    // that already holds the state is not written again.
    g_ram.writes.clear();
    ASSERT_EQ(run(DC_SB_CMD_SET_ACTIVE, num(3)), 0);
    EXPECT_EQ(g_ram.writes.size(), 6u);
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 3u);
    g_ram.writes.clear();
    ASSERT_EQ(run(DC_SB_CMD_SET_ACTIVE, num(3)), 0);
    EXPECT_TRUE(g_ram.writes.empty());
    g_ram.fail_read_at = 1;
    EXPECT_EQ(run(DC_SB_CMD_SET_ACTIVE, num(4)), DC_SB_READ_FAILED);
    EXPECT_STREQ(result, "set active state fail.");

    sysctl->real_sec_boot = 1;  // read once per process: already read as 0
    EXPECT_EQ(dc_cpu_is_real_sec_boot(), 0);
}

// Power lost after any byte a write puts into the cells: the next load finds
// both copies old or both new, never a mix, and the active state is the old
// or the new one, never a half-written state under a valid magic.
TEST_F(Provisioning, CutsInTheCellsLeaveOneWholeRecord)
{
    configure();
    const std::vector<uint8_t> keys(DC_SB_KEY_LEN, 0x42);
    const Record old = record(9);
    const auto content = [](Record r) {
        set_word(r, 3, 0);
        set_word(r, 5, 0);
        return r;
    };
    const auto load_both = [&] {
        g_ram.budget = -1;
        const int rc = run(DC_SB_CMD_RESULT);
        EXPECT_TRUE(rc >= 1 && rc <= 4) << std::hex << rc;
        EXPECT_EQ(content(copy_in_ram(0)), content(copy_in_ram(1)));
        return content(copy_in_ram(0));
    };
    const auto blank = [&] { g_ram.bytes.assign(g_ram.bytes.size(), 0xFF); };

    put_copy(0, old);
    put_copy(1, old);
    ASSERT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), 0);
    const Record fresh = content(copy_in_ram(0));
    const std::vector<uint8_t> enabled = g_ram.bytes;
    for (long cut = 0; cut < 2 * static_cast<long>(kLen) + 16; ++cut) {
        SCOPED_TRACE(cut);
        blank();
        put_copy(0, old);
        put_copy(1, old);
        g_ram.budget = cut;
        run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data()));
        const Record got = load_both();
        ASSERT_TRUE(got == content(old) || got == fresh);
    }

    // A repair over a good record.
    Record stale = old;
    set_word(stale, 5, 0);
    set_word(stale, 3, check_of(stale));
    for (long cut = 0; cut < 2 * static_cast<long>(kLen); ++cut) {
        g_ram.bytes = enabled;
        put_copy(0, stale);
        put_copy(1, stale);
        g_ram.budget = cut;
        run(DC_SB_CMD_RESULT);
        ASSERT_EQ(load_both(), content(old)) << cut;
    }

    // The active state, 1 before and 0x10002 after (two bytes change).
    for (long cut = 0; cut < 24; ++cut) {
        g_ram.bytes = enabled;
        g_ram.budget = cut;
        run(DC_SB_CMD_SET_ACTIVE, num(0x10002));
        g_ram.budget = -1;
        uint32_t state = 0;
        ASSERT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
        ASSERT_TRUE(state == 1 || state == 0x10002) << cut << " " << std::hex << state;
    }

    // From blank cells a cut first enable is mended by a second one.
    for (long cut : {0L, 100L, static_cast<long>(kLen) + 5, 2 * static_cast<long>(kLen) + 3}) {
        blank();
        g_ram.budget = cut;
        run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data()));
        g_ram.budget = -1;
        ASSERT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), 0) << cut;
        EXPECT_EQ(load_both(), fresh) << cut;
        uint32_t state = 0;
        EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
        EXPECT_EQ(state, 1u);
    }
}

// ---- power cuts over the flash class on simulated NOR -------------------------

constexpr uint32_t kNorDev = 3;
constexpr uint32_t kBlock = 0x1000;

int nor_read(uint32_t addr, uint32_t len, void *buf) { return dc_flash_read(kNorDev, addr, len, buf) == 0 ? 0 : -1; }
int nor_write(uint32_t addr, uint32_t len, const void *buf)
{
    return dc_flash_write(kNorDev, addr, len, buf) == 0 ? 0 : -1;
}

struct ProvisioningCuts : Provisioning {
    MtdDevice *mtd = nullptr;

    void SetUp() override
    {
        Provisioning::SetUp();
        mtd = varda::test::install_nor_flash(kNorDev, "sbinfo", 4 * kBlock, kBlock);
        ASSERT_NE(mtd, nullptr);
        sb_block_cfg sb{};
        // Each copy in an erase block of its own, with its active state.
        sb.copy[0] = {0 * kBlock, 0, nor_read, nor_write};
        sb.copy[1] = {2 * kBlock, 0, nor_read, nor_write};
        ASSERT_EQ(run(DC_SB_CMD_CONFIG, &sb), 0);
    }
    void TearDown() override { dc_delete_flash(kNorDev); }

    Record copy(int c) { return mtd->raw(c * 2 * kBlock, kLen); }
    void put(int c, const Record &r) { mtd->set_raw(c * 2 * kBlock, r); }

    // The copies' content without repair state and check word.
    static Record content(Record r)
    {
        set_word(r, 3, 0);
        set_word(r, 5, 0);
        return r;
    }

    // Where to cut an operation that made `ops`: at every byte around the
    // edges of each erase and program, of a record and of an active state
    // (a block rewrite starts with the record, the active state follows it),
    // and every 32nd byte elsewhere: cuts between the edges leave the same
    // kind of half-written copy.  Every 128th where a cut costs more
    // (varda::test::full_size).
    static std::vector<uint64_t> cuts_of(const std::vector<MtdOp> &ops, uint64_t total)
    {
        constexpr uint64_t kEdge = 16;
        const uint64_t between = varda::test::full_size() ? 32 : 128;
        std::vector<uint64_t> cuts;
        uint64_t at = 0;
        for (const MtdOp &o : ops) {
            for (uint64_t i = 0; i < o.len; ++i) {
                const uint64_t from_active = i > kLen ? i - kLen : kLen - i;
                if (i < kEdge || i + kEdge >= o.len || from_active < kEdge || i % between == 0)
                    cuts.push_back(at + i);
            }
            at += o.len;
        }
        EXPECT_EQ(at, total) << "every byte worn is in an operation";
        cuts.erase(cuts.begin());  // 0 would cut before the operation starts
        return cuts;
    }

    // Runs `op` with the power cut after every byte it writes, then loads:
    // both copies must hold one record, `before` or `after`.
    template <class Op>
    void cut_everywhere(const std::vector<uint8_t> &cells, Op op, const Record &before, const Record &after)
    {
        mtd->set_raw(0, cells);
        mtd->clear_ops();
        const uint64_t start = mtd->worn_bytes();
        op();
        ASSERT_GT(mtd->worn_bytes(), start);
        for (uint64_t cut : cuts_of(mtd->ops(), mtd->worn_bytes() - start)) {
            mtd->set_raw(0, cells);
            mtd->power_cut_after(cut, static_cast<uint32_t>(cut));
            op();
            mtd->power_on();
            EXPECT_GE(run(DC_SB_CMD_RESULT), 0) << "cut after " << cut;
            const Record c0 = copy(0);
            ASSERT_EQ(copy(1), c0) << "cut after " << cut;
            EXPECT_TRUE(content(c0) == content(before) || content(c0) == content(after)) << "cut after " << cut;
        }
    }
};

TEST_F(ProvisioningCuts, EnableOverAGoodRecordGivesOldOrNew)
{
    const Record old = record(6);
    for (int c = 0; c < 2; ++c) {
        put(c, old);
        // A state that 1 cannot be programmed over: its write rewrites the
        // erase block, record included.
        const uint32_t active[2] = {DC_SB_ACTIVE_MAGIC, 2};
        Record bytes(8);
        std::memcpy(bytes.data(), active, 8);
        mtd->set_raw(c * 2 * kBlock + kLen, bytes);
    }
    const std::vector<uint8_t> cells = mtd->raw(0, 4 * kBlock);
    const std::vector<uint8_t> keys(DC_SB_KEY_LEN, 0x3C);
    Record fresh(kLen, 0);
    set_word(fresh, 0, DC_SB_PROC_MAGIC);
    cut_everywhere(cells, [&] { run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())); }, old, fresh);
}

TEST_F(ProvisioningCuts, RepairOverAGoodRecordGivesOneRecord)
{
    const Record a = record(7);
    const Record b = record(8);
    const Record corrupt = record(9, "1.7.0", false);
    // Copy 1 chosen over a good copy 0; copy 0 the only good one.
    const Record *setups[][3] = {{&a, &b, &b}, {&a, &corrupt, &a}};
    for (const auto &s : setups) {
        put(0, *s[0]);
        put(1, *s[1]);
        const std::vector<uint8_t> cells = mtd->raw(0, 4 * kBlock);
        cut_everywhere(cells, [&] { run(DC_SB_CMD_RESULT); }, *s[2], *s[2]);
    }
}

TEST_F(ProvisioningCuts, BlankFlashProvisionsAfterACut)
{
    const std::vector<uint8_t> blank = mtd->raw(0, 4 * kBlock);
    const std::vector<uint8_t> keys(DC_SB_KEY_LEN, 0x11);
    mtd->power_cut_after(kLen + 100);
    EXPECT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), -1);
    mtd->power_on();
    ASSERT_EQ(run(DC_SB_CMD_ENABLE, const_cast<uint8_t *>(keys.data())), 0);
    EXPECT_EQ(run(DC_SB_CMD_RESULT), 3) << "the firmware has not answered yet";
    uint32_t state = 0;
    EXPECT_EQ(run(DC_SB_CMD_GET_ACTIVE, nullptr, &state), 0);
    EXPECT_EQ(state, 1u);
    (void)blank;
}

}  // namespace
