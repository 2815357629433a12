// Secure-boot provisioning over flash copies kept in memory by the test's
// read and write functions (which can fail or lose power after any byte),
// the simulated secure-boot register window and the system-control node.
#include <varda/flash.h>
#include <varda/secboot.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <varda_sim/board.h>
#include <varda_sim/mtd.h>
#include <varda_sim/soc.h>
#include <vector>

namespace {

using varda::sim::Board;
using varda::sim::SysctlDevice;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCopy0 = 0x1000;
constexpr uint32_t kCopy1 = 0x9000;
constexpr uint32_t kRec = DC_SB_PROC_INFO_LEN;
constexpr uint64_t kWindow = 0x7E000000;
constexpr uint32_t kMagic = 0x942B0250;

// The product's flash as the two copies see it.
struct Flash {
    Bytes mem = Bytes(0x10000, 0xFF);
    long budget = -1;        // bytes that still reach the flash; -1: no cut
    uint32_t fail_read = 0;  // address range start that fails (0: none)
    uint32_t fail_write = 0;
    unsigned writes = 0;
};
Flash g_flash;

int FlashRead(uint32_t addr, uint32_t len, void *buf)
{
    if (g_flash.fail_read != 0 && addr >= g_flash.fail_read && addr < g_flash.fail_read + kRec + 8)
        return -1;
    std::memcpy(buf, g_flash.mem.data() + addr, len);
    return 0;
}

int FlashWrite(uint32_t addr, uint32_t len, const void *buf)
{
    if (g_flash.fail_write != 0 && addr >= g_flash.fail_write && addr < g_flash.fail_write + kRec + 8)
        return -1;
    ++g_flash.writes;
    const auto *b = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i < len; ++i) {
        if (g_flash.budget == 0)
            return -1;  // the power is gone: nothing more reaches the flash
        if (g_flash.budget > 0)
            --g_flash.budget;
        g_flash.mem[addr + i] = b[i];
    }
    return 0;
}

uint32_t Get(const Bytes &b, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
void Put(Bytes &b, uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

uint32_t CheckCode(const Bytes &r)
{
    uint32_t sum = 0;
    for (uint32_t off = 0; off < kRec; off += 4)
        if (off != 0xC)
            sum += Get(r, off);
    return 0u - sum;
}

// A record as the secure-boot firmware leaves it: results filled in, the
// check code right unless asked otherwise.
Bytes FirmwareRecord(uint8_t seed, const char *crtm = "1.7.0", bool valid = true)
{
    Bytes r(kRec);
    for (uint32_t i = 0x420; i < kRec; ++i)
        r[i] = uint8_t(i * 13 + seed);
    Put(r, 0, kMagic);
    Put(r, 8, 0x2000000);
    std::strcpy(reinterpret_cast<char *>(r.data() + 0x20), crtm);
    for (uint32_t i = 0; i < 32; ++i)
        r[0x100 + i] = uint8_t(seed + i);
    Put(r, 0xC, CheckCode(r) + (valid ? 0 : 1));
    return r;
}

Bytes CopyOf(int n) { return Bytes(g_flash.mem.begin() + (n ? kCopy1 : kCopy0), g_flash.mem.begin() + (n ? kCopy1 : kCopy0) + kRec); }
void SetCopy(int n, const Bytes &r) { std::memcpy(g_flash.mem.data() + (n ? kCopy1 : kCopy0), r.data(), kRec); }
void SetActive(int n, uint32_t magic, uint32_t state)
{
    Bytes a(8);
    Put(a, 0, magic);
    Put(a, 4, state);
    std::memcpy(g_flash.mem.data() + (n ? kCopy1 : kCopy0) + kRec, a.data(), 8);
}

// A record with its repair state and check word set aside.
Bytes Content(Bytes r)
{
    Put(r, 0x14, 0);
    Put(r, 0xC, 0);
    return r;
}

class Provisioning : public testing::Test {
protected:
    SysctlDevice &sysctl = Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");
    char result[256] = {};

    void SetUp() override
    {
        g_flash = Flash{};
        ASSERT_GE(Board::instance().add_uio("sec_boot_reg", {{"sb_reg", kWindow, 0, 0x3000}}), 0);
    }

    int Run(uint32_t cmd, uintptr_t arg = 0, void *out = nullptr)
    {
        std::memset(result, 0, sizeof result);
        return dc_sec_boot_ate_entry(cmd, arg, result, out);
    }

    void Configure()
    {
        sb_block_cfg cfg{1, 2, {{kCopy0, 0, FlashRead, FlashWrite}, {kCopy1, 0, FlashRead, FlashWrite}}};
        ASSERT_EQ(Run(0, reinterpret_cast<uintptr_t>(&cfg)), 0);
    }

    static Bytes Keys()
    {
        Bytes k(DC_SB_KEY_MATERIAL_LEN);
        for (uint32_t i = 0; i < k.size(); ++i)
            k[i] = uint8_t(i * 7 + 1);
        return k;
    }

    uint32_t ActiveState()
    {
        uint32_t state = 0xDEAD;
        EXPECT_EQ(Run(4, 0, &state), 0);
        return state;
    }
};

TEST_F(Provisioning, EntryChecks)
{
    EXPECT_EQ(dc_sec_boot_ate_entry(2, 0, nullptr, nullptr), int(0x80000000));
    EXPECT_EQ(Run(2, 0, result), int(0x80000013));
    EXPECT_STREQ(result, "block cfg info is invalide.");
    EXPECT_EQ(Run(0, 0), int(0x80000012));
    EXPECT_STREQ(result, "cfg sb active block info err.");

    sb_block_cfg partial{0, 0, {{kCopy0, 0, FlashRead, nullptr}, {kCopy1, 0, FlashRead, FlashWrite}}};
    sb_block_cfg good{0, 0, {{kCopy0, 0, FlashRead, FlashWrite}, {kCopy1, 0, FlashRead, FlashWrite}}};
    ASSERT_EQ(Run(0, reinterpret_cast<uintptr_t>(&partial)), 0);
    EXPECT_EQ(Run(0, reinterpret_cast<uintptr_t>(&good)), 0) << "a second configuration changes nothing";
    EXPECT_EQ(Run(5, 1), int(0x80000013));
    EXPECT_EQ(g_flash.writes, 0u);
}

// The chip's answer is read once and kept for the process.
TEST_F(Provisioning, ChipAlreadyInSecureBoot)
{
    sysctl.real_sec_boot = 1;
    Configure();
    EXPECT_EQ(Run(6), -1);
    EXPECT_STREQ(result, "invalide cmd_code fail.");

    Bytes rec = FirmwareRecord(1);
    Put(rec, 8, 0x1234);
    Put(rec, 0xC, CheckCode(rec));
    SetCopy(0, rec);
    SetCopy(1, rec);
    EXPECT_EQ(Run(3), 0);
    EXPECT_STREQ(result, "get security boot active result success.");

    g_flash.writes = 0;
    const Bytes keys = Keys();
    EXPECT_EQ(Run(1, reinterpret_cast<uintptr_t>(keys.data())), 0);
    EXPECT_STREQ(result, "already in security boot mode.");
    EXPECT_EQ(g_flash.writes, 0u);
    Bytes window(kRec);
    ASSERT_TRUE(Board::instance().physmem().read(kWindow, window.data(), kRec));
    EXPECT_EQ(window, Bytes(kRec)) << "the window is not touched";
}

TEST_F(Provisioning, EnableHandsTheKeysToTheWindowOnly)
{
    Configure();
    const Bytes keys = Keys();
    ASSERT_EQ(Run(1, reinterpret_cast<uintptr_t>(keys.data())), 0);
    EXPECT_STREQ(result, "enable security boot active success.");

    Bytes window(kRec);
    ASSERT_TRUE(Board::instance().physmem().read(kWindow, window.data(), kRec));
    EXPECT_EQ(Get(window, 0), kMagic);
    EXPECT_EQ(Bytes(window.begin() + 0x120, window.begin() + 0x420), keys);
    EXPECT_EQ(Get(window, 0xC), CheckCode(window));

    for (int n = 0; n < 2; ++n) {
        Bytes copy = CopyOf(n);
        EXPECT_EQ(Bytes(copy.begin() + 0x120, copy.begin() + 0x420), Bytes(0x300)) << "no key byte in flash";
        Bytes want = window;
        std::fill(want.begin() + 0x120, want.begin() + 0x420, 0);
        EXPECT_EQ(copy, want);
    }
    EXPECT_EQ(ActiveState(), 1u);

    EXPECT_EQ(Run(1, 0), int(0x80000000));
    g_flash.fail_write = kCopy1;
    EXPECT_EQ(Run(1, reinterpret_cast<uintptr_t>(keys.data())), -1);
    EXPECT_STREQ(result, "enable security boot active fail.");
}

TEST_F(Provisioning, RepairChoosesACopy)
{
    Configure();
    const Bytes a = FirmwareRecord(1);
    const Bytes b = FirmwareRecord(2);
    const Bytes bad_a = FirmwareRecord(1, "1.7.0", false);
    const Bytes bad_b = FirmwareRecord(2, "1.7.0", false);
    struct Case {
        const char *name;
        Bytes copy0, copy1;
        uint32_t state;
        const Bytes *chosen;
        bool check_kept;  // the chosen copy's wrong check word stays
    };
    const Case cases[] = {
        {"equal, valid", a, a, 9, &a, false},
        {"equal, both corrupt", bad_a, bad_a, 10, &bad_a, true},
        {"copy 0 corrupt", bad_a, b, 12, &b, false},
        {"both valid, different", a, b, 12, &b, false},
        {"copy 1 corrupt", a, bad_b, 11, &a, false},
        {"both corrupt, different", bad_a, bad_b, 13, &bad_a, true},
        {"only copy 0's check word differs", bad_a, a, 12, &a, false},
        {"only copy 1's check word differs", a, bad_a, 11, &a, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCopy(0, c.copy0);
        SetCopy(1, c.copy1);
        const int rc = Run(3);
        ASSERT_EQ(rc, 1);
        EXPECT_STREQ(result, "get security boot active result fail.");
        for (int n = 0; n < 2; ++n) {
            const Bytes got = CopyOf(n);
            EXPECT_EQ(Get(got, 0x14), c.state) << n;
            EXPECT_EQ(Content(got), Content(*c.chosen)) << n;
            if (c.check_kept)
                EXPECT_EQ(Get(got, 0xC), Get(*c.chosen, 0xC)) << n;
            else
                EXPECT_EQ(Get(got, 0xC), CheckCode(got)) << n;
        }
    }
}

TEST_F(Provisioning, LoadFailures)
{
    Configure();
    Bytes nomagic = FirmwareRecord(1);
    Put(nomagic, 0, 0x12345678);
    Put(nomagic, 0xC, CheckCode(nomagic));
    struct Case {
        const char *name;
        uint32_t fail_read, fail_write;
        Bytes rec;
        int want;
    };
    const Case cases[] = {
        {"read fails", kCopy1, 0, FirmwareRecord(1), int(0x80000001)},
        {"write fails", 0, kCopy0, FirmwareRecord(1), int(0x80000002)},
        {"no magic", 0, 0, nomagic, int(0x80000003)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCopy(0, c.rec);
        SetCopy(1, c.rec);
        Put(g_flash.mem, kCopy0 + 0x14, 77);  // the repair must write
        g_flash.fail_read = c.fail_read;
        g_flash.fail_write = c.fail_write;
        char out[DC_SB_INFO_OUT_MODE1];
        EXPECT_EQ(Run(2, 1, out), c.want);
        EXPECT_STREQ(result, "info load ctrl info err.");
        EXPECT_EQ(Run(3), c.want);
        EXPECT_STREQ(result, "state load ctrl info err.");
    }
}

TEST_F(Provisioning, CrtmVersionDecidesAWrongCheckCode)
{
    Configure();
    struct Case {
        const char *crtm;
        int want;
    };
    const Case cases[] = {
        {"1.6.9", 0}, {"1.7.0", 0}, {"1.7.0.1", 0}, {"1.7.1", int(0x80000017)},
        {"2.0", int(0x80000017)}, {"0x1.0x7.0", 0}, {"12345678901234567.1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crtm);
        const Bytes bad = FirmwareRecord(3, c.crtm, false);
        SetCopy(0, bad);
        SetCopy(1, bad);
        char out[DC_SB_INFO_OUT_MODE1] = {};
        EXPECT_EQ(Run(2, 1, out), c.want);
        for (int n = 0; n < 2; ++n) {
            const Bytes got = CopyOf(n);
            EXPECT_EQ(Get(got, 0x14), 10u);
            EXPECT_EQ(Get(got, 0xC) == CheckCode(got), c.want == 0) << "repaired only up to 1.7.0";
        }
        if (c.want == 0) {
            // Repaired copies load as valid and equal: state 9 from now on.
            EXPECT_EQ(Run(2, 1, out), 0);
            EXPECT_EQ(Get(CopyOf(0), 0x14), 9u);
        }
    }
}

TEST_F(Provisioning, InfoModes)
{
    Configure();
    const Bytes rec = FirmwareRecord(5, "1.7.0");
    SetCopy(0, rec);
    SetCopy(1, rec);
    auto dump = [](const uint8_t *p, uint32_t len) {
        std::string s;
        char two[3];
        for (uint32_t i = 0; i < len; ++i) {
            if (i && i % 32 == 0)
                s += "\r\n";
            if (i % 4 == 0)
                s += " ";
            std::snprintf(two, sizeof two, "%02x", p[i]);
            s += two;
        }
        return s + "\r\n";
    };
    std::array<char, DC_SB_INFO_OUT_MODE0> out{};
    ASSERT_EQ(Run(2, 0, out.data()), 0);
    EXPECT_STREQ(result, "get security boot info success.");
    const Bytes loaded = CopyOf(0);
    char head[80];
    std::snprintf(head, sizeof head, "CRTM Version: 1.7.0, Check_code: 0x%08x\r\n", Get(loaded, 0xC));
    const std::string mode0 =
        std::string(head) + "CRTM Feature Code:\r\n" + dump(rec.data() + 0x100, 32) + dump(rec.data() + 0x720, 256);
    EXPECT_EQ(std::string(out.data()), mode0);
    EXPECT_EQ(dump(rec.data() + 0x420, 256).size(), 592u);

    ASSERT_EQ(Run(2, 1, out.data()), 0);
    EXPECT_EQ(std::string(out.data()), dump(rec.data() + 0x420, 256));
    ASSERT_EQ(Run(2, 2, out.data()), 0);
    EXPECT_EQ(std::string(out.data()), dump(rec.data() + 0x520, 256) + "Print feature code end.\r\n");
    EXPECT_EQ(Run(2, 3, out.data()), int(0x80000016));
    EXPECT_STREQ(result, "get security boot info fail.");
    EXPECT_EQ(Run(2, 0, nullptr), int(0x80000000));
}

TEST_F(Provisioning, EnableResultWord)
{
    Configure();
    struct Case {
        uint32_t word;
        int want;
    };
    const Case cases[] = {{0x2000000, 1}, {0x2000003, 1}, {0x200B40C, 2}, {0x200B420, 2},
                          {0x200B424, 4}, {0, 3},         {3, 3},         {0x1234, 4}};
    for (const Case &c : cases) {
        Bytes rec = FirmwareRecord(1);
        Put(rec, 8, c.word);
        Put(rec, 0xC, CheckCode(rec));
        SetCopy(0, rec);
        SetCopy(1, rec);
        EXPECT_EQ(Run(3), c.want) << std::hex << c.word;
    }
}

TEST_F(Provisioning, ActiveState)
{
    Configure();
    struct Case {
        uint32_t magic0, state0, magic1, state1, want;
    };
    const Case cases[] = {
        {0x11223344, 5, 0x11223344, 6, 5},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x11223344, 1, 1},
        {0x11223345, 7, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SetActive(0, c.magic0, c.state0);
        SetActive(1, c.magic1, c.state1);
        EXPECT_EQ(ActiveState(), c.want);
    }
    EXPECT_EQ(Run(4, 0, nullptr), int(0x80000000));

    const unsigned before = g_flash.writes;
    ASSERT_EQ(Run(5, 3), 0);
    EXPECT_STREQ(result, "set active state success.");
    EXPECT_EQ(ActiveState(), 3u);
    ASSERT_EQ(Run(5, 3), 0);
    EXPECT_EQ(g_flash.writes - before, 4u) << "a copy that holds the state is not written again";
    g_flash.fail_read = kCopy1;
    EXPECT_EQ(Run(5, 4), int(0x80000001));
    EXPECT_STREQ(result, "set active state fail.");
}

// Power lost after each byte of a write: the next load finds both copies
// old or both new, never a mix, and the active state is the old or the new.
TEST_F(Provisioning, CutsLeaveOneWholeRecord)
{
    Configure();
    const Bytes keys = Keys();
    const Bytes old_rec = FirmwareRecord(9);

    auto load_both = [&]() {
        g_flash.budget = -1;
        const int rc = Run(3);
        EXPECT_TRUE(rc >= 1 && rc <= 4) << std::hex << rc;
        const Bytes c0 = CopyOf(0);
        EXPECT_EQ(Content(c0), Content(CopyOf(1)));
        return Content(c0);
    };

    // Command 1 over a good record.
    SetCopy(0, old_rec);
    SetCopy(1, old_rec);
    ASSERT_EQ(Run(1, reinterpret_cast<uintptr_t>(keys.data())), 0);
    const Bytes new_content = Content(CopyOf(0));
    const Bytes good = g_flash.mem;
    for (long cut = 0; cut < 2 * long(kRec) + 12; cut += 1) {
        SCOPED_TRACE(cut);
        g_flash.mem = Bytes(0x10000, 0xFF);
        SetCopy(0, old_rec);
        SetCopy(1, old_rec);
        g_flash.budget = cut;
        Run(1, reinterpret_cast<uintptr_t>(keys.data()));
        const Bytes got = load_both();
        ASSERT_TRUE(got == Content(old_rec) || got == new_content);
    }

    // A repair over a good record.
    Bytes stale = old_rec;
    Put(stale, 0x14, 0);
    Put(stale, 0xC, CheckCode(stale));
    for (long cut = 0; cut < 2 * long(kRec); ++cut) {
        g_flash.mem = good;
        SetCopy(0, stale);
        SetCopy(1, stale);
        g_flash.budget = cut;
        Run(3);
        ASSERT_EQ(load_both(), Content(old_rec)) << cut;
    }

    // The active state.
    for (long cut = 0; cut < 24; ++cut) {
        g_flash.mem = good;
        g_flash.budget = cut;
        Run(5, 2);
        g_flash.budget = -1;
        const uint32_t state = ActiveState();
        ASSERT_TRUE(state == 1 || state == 2) << cut << " " << state;
    }

    // From blank flash a cut first enable is mended by a second one.
    for (long cut : {0L, 100L, long(kRec) + 5, 2 * long(kRec) + 3}) {
        g_flash.mem = Bytes(0x10000, 0xFF);
        g_flash.budget = cut;
        Run(1, reinterpret_cast<uintptr_t>(keys.data()));
        g_flash.budget = -1;
        ASSERT_EQ(Run(1, reinterpret_cast<uintptr_t>(keys.data())), 0) << cut;
        EXPECT_EQ(load_both(), new_content) << cut;
        EXPECT_EQ(ActiveState(), 1u);
    }
}

}  // namespace

// ---- Over the flash class on simulated NOR ----

namespace {

constexpr uint32_t kNorDev = 1;
constexpr uint32_t kNorCopy0 = 0x0000;
constexpr uint32_t kNorCopy1 = 0x1000;  // the next erase block

int NorRead(uint32_t addr, uint32_t len, void *buf) { return int(dc_flash_read(kNorDev, addr, len, buf)); }
int NorWrite(uint32_t addr, uint32_t len, const void *buf) { return int(dc_flash_write(kNorDev, addr, len, buf)); }

struct ProvisioningOnNor : testing::Test {
    varda::sim::MtdDevice *mtd = nullptr;
    SysctlDevice &sysctl = Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");
    char result[256] = {};

    void SetUp() override
    {
        varda::sim::MtdConfig c;
        c.name = "sb";
        c.size = 0x8000;
        c.erase_size = 0x1000;
        c.index = 0;
        c.fresh = true;
        mtd = &varda::sim::add_mtd(c);
        ASSERT_TRUE(mtd->ok());
        const dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        ASSERT_EQ(dc_new_flash(kNorDev, &dev), DC_OK);
        ASSERT_GE(Board::instance().add_uio("sec_boot_reg", {{"sb_reg", kWindow, 0, 0x3000}}), 0);
        sb_block_cfg sb{0, 0, {{kNorCopy0, 0, NorRead, NorWrite}, {kNorCopy1, 0, NorRead, NorWrite}}};
        ASSERT_EQ(dc_sec_boot_ate_entry(0, reinterpret_cast<uintptr_t>(&sb), result, nullptr), 0);
    }
    void TearDown() override { dc_delete_flash(kNorDev); }

    Bytes Copy(uint32_t addr) const { return mtd->raw(addr, kRec); }
    // Both copies hold r, already active: the enable's writes are the two
    // record stores.  (An active-state change rewrites the erase block it
    // shares with its copy's record; the memory-flash test cuts those.)
    void SetBoth(const Bytes &r)
    {
        Bytes active(8);
        Put(active, 0, 0x11223344);
        Put(active, 4, 1);
        for (uint32_t addr : {kNorCopy0, kNorCopy1}) {
            mtd->set_raw(addr, r);
            mtd->set_raw(addr + kRec, active);
        }
    }
    // Loads after power is back: both copies hold one record.
    Bytes LoadBoth()
    {
        const int rc = dc_sec_boot_ate_entry(3, 0, result, nullptr);
        EXPECT_TRUE(rc >= 1 && rc <= 4) << std::hex << rc;
        EXPECT_EQ(Content(Copy(kNorCopy0)), Content(Copy(kNorCopy1)));
        return Content(Copy(kNorCopy0));
    }
};

TEST_F(ProvisioningOnNor, CutsDuringEnableAndRepair)
{
    Bytes keys(DC_SB_KEY_MATERIAL_LEN);
    for (uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = uint8_t(i * 5 + 3);
    const Bytes old_rec = FirmwareRecord(4);
    SetBoth(old_rec);
    ASSERT_EQ(dc_sec_boot_ate_entry(1, reinterpret_cast<uintptr_t>(keys.data()), result, nullptr), 0);
    const Bytes new_content = Content(Copy(kNorCopy0));
    ASSERT_NE(new_content, Content(old_rec));

    // Every few bytes of the enable's writes (erases and programming).
    for (uint64_t cut = 1;; cut += 29) {
        SetBoth(old_rec);
        mtd->power_cut_after(cut);
        dc_sec_boot_ate_entry(1, reinterpret_cast<uintptr_t>(keys.data()), result, nullptr);
        const bool hit = mtd->power_is_cut();
        mtd->power_on();
        const Bytes got = LoadBoth();
        ASSERT_TRUE(got == Content(old_rec) || got == new_content) << cut;
        if (!hit)
            break;
    }

    // A repair over a good record.
    Bytes stale = old_rec;
    Put(stale, 0x14, 0);
    Put(stale, 0xC, CheckCode(stale));
    for (uint64_t cut = 1;; cut += 31) {
        SetBoth(stale);
        mtd->power_cut_after(cut);
        dc_sec_boot_ate_entry(3, 0, result, nullptr);
        const bool hit = mtd->power_is_cut();
        mtd->power_on();
        ASSERT_EQ(LoadBoth(), Content(old_rec)) << cut;
        if (!hit)
            break;
    }
}

}  // namespace
