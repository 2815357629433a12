// /dev/morvat's command table and /dev/board_reg's flash list: bytes in and
// out of every command kind, unsupported commands and failed user copies.
#include "morvat_fixture.h"

#include <array>

namespace morvat_test {
namespace {

using Record = std::array<uint8_t, 88>;

// A record filled with a pattern, so that bytes a command must not touch
// are recognisable.
Record patterned()
{
    Record r;
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<uint8_t>(0xC0 + i);
    return r;
}

void put32(Record &r, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(Record &r, size_t off, uint64_t v)
{
    put32(r, off, static_cast<uint32_t>(v));
    put32(r, off + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t get32(const Record &r, size_t off)
{
    return r[off] | r[off + 1] << 8 | r[off + 2] << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
}

uint64_t get64(const Record &r, size_t off)
{
    return get32(r, off) | static_cast<uint64_t>(get32(r, off + 4)) << 32;
}

Record reg_record(uint32_t id, uint32_t width, uint32_t addr, uint32_t value = 0)
{
    Record r = patterned();
    put32(r, 0, id);
    put32(r, 4, width);
    put32(r, 8, addr);
    put32(r, 20, value);
    return r;
}

class MorvatIoctl : public MorvatTest {
protected:
    void SetUp() override
    {
        MorvatTest::SetUp();
        add_window(g_cpld_info_list, kCpldBase);
        add_window(g_fpga_info_list, kFpgaBase);
    }

    static long ioctl(uint32_t cmd, void *arg) { return morvat_hal_ioctl(cmd, arg); }

    // Expects only the named byte ranges of `after` to differ from `before`.
    static void expect_only_changed(const Record &before, const Record &after,
                                    std::initializer_list<std::pair<size_t, size_t>> ranges)
    {
        for (size_t i = 0; i < before.size(); ++i) {
            bool inside = false;
            for (auto [from, len] : ranges)
                inside |= i >= from && i < from + len;
            if (!inside) {
                EXPECT_EQ(after[i], before[i]) << "byte " << i;
            }
        }
    }
};

TEST_F(MorvatIoctl, PhysicalReadOfTheConfigurationQuery)
{
    kapi_phys_poke(0xF3E01090, 4, 0x00C0FFEE);
    Record r{};
    put32(r, 4, 4);
    put32(r, 8, 0xF3E01090);
    const Record before = r;
    EXPECT_EQ(ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 0x00C0FFEEu);
    expect_only_changed(before, r, {{20, 4}});
    EXPECT_EQ(log_all(), "");

    // width 8 takes the unaligned 64-bit address at 12
    kapi_phys_poke(0x200000100, 4, 0x600DCAFE);
    r = reg_record(0, 8, 0xF3E01090);
    put64(r, 12, 0x200000100);
    EXPECT_EQ(ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 0x600DCAFEu);
}

TEST_F(MorvatIoctl, RegisterCommands)
{
    struct Row {
        const char *what;
        uint32_t cmd, width;
        uint32_t addr;   // offset, or physical address
        uint64_t phys;   // where the access lands
        bool write;
        unsigned bytes;  // access width
    } rows[] = {
        {"cpld read", 0xF0000000, 2, 0x10, kCpldBase + 0x10, false, 2},
        {"cpld write", 0xF0000001, 2, 0x12, kCpldBase + 0x12, true, 2},
        {"fpga read 16", 0xF0000002, 2, 0x20, kFpgaBase + 0x20, false, 2},
        {"fpga read 32", 0xF0000002, 4, 0x24, kFpgaBase + 0x24, false, 4},
        {"fpga write 16", 0xF0000003, 2, 0x28, kFpgaBase + 0x28, true, 2},
        {"fpga write 32", 0xF0000003, 4, 0x2C, kFpgaBase + 0x2C, true, 4},
        {"phys read", 0xF0000004, 4, 0xF0001000, 0xF0001000, false, 4},
        {"phys write", 0xF0000005, 4, 0xF0001004, 0xF0001004, true, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        kapi_access_clear();
        kapi_phys_poke(row.phys, 4, 0x11223344);
        Record r = reg_record(0, row.width, row.addr, 0x99887766);
        const Record before = r;
        const size_t copied = kapi_user_bytes_to();
        EXPECT_EQ(ioctl(row.cmd, r.data()), 0);
        const auto acc = accesses();
        ASSERT_EQ(acc.size(), 1u);
        EXPECT_EQ(acc[0].phys, row.phys);
        EXPECT_EQ(acc[0].width, row.bytes);
        EXPECT_EQ(acc[0].write, row.write ? 1 : 0);
        if (row.write) {
            EXPECT_EQ(kapi_user_bytes_to(), copied) << "a write copies nothing back";
            EXPECT_EQ(acc[0].value, row.bytes == 2 ? 0x7766u : 0x99887766u);
            continue;
        }
        EXPECT_EQ(kapi_user_bytes_to(), copied + 88);
        if (row.bytes == 2) {
            // the low half is the register, the high half stays as it came
            EXPECT_EQ(get32(r, 20), 0x99883344u);
        } else {
            EXPECT_EQ(get32(r, 20), 0x11223344u);
        }
        expect_only_changed(before, r, {{20, 4}});
    }
}

TEST_F(MorvatIoctl, WidthsNotListedAreRejectedSilently)
{
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0xF0000000, 4}, {0xF0000001, 1}, {0xF0000002, 8}, {0xF0000003, 0},
        {0xF0000004, 2}, {0xF0000005, 16},
    };
    for (auto [cmd, width] : rows) {
        Record r = reg_record(0, width, 0x10);
        const Record before = r;
        EXPECT_EQ(ioctl(cmd, r.data()), -15) << std::hex << cmd;
        EXPECT_EQ(r, before);
    }
    EXPECT_EQ(kapi_user_bytes_to(), 0u);
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_EQ(log_all(), "");
}

TEST_F(MorvatIoctl, RegisterLayerFailureIsLoggedAndNothingCopiedBack)
{
    Record r = reg_record(0, 2, static_cast<uint32_t>(kWindowSize));
    kapi_log_clear();
    EXPECT_EQ(ioctl(0xF0000000, r.data()), -15);
    EXPECT_NE(log_all().find("bsp_err: drv_varda=> bsp_reg16_read ret is -15\r\n"), std::string::npos);
    EXPECT_EQ(kapi_user_bytes_to(), 0u);

    kapi_log_clear();
    kapi_ioremap_fail_at(0xF0002000);
    r = reg_record(0, 4, 0xF0002000, 5);
    EXPECT_EQ(ioctl(0xF0000005, r.data()), -19);
    EXPECT_NE(log_all().find("bsp_err: drv_varda=> bsp_reg32_write ret is -19\r\n"), std::string::npos);
}

TEST_F(MorvatIoctl, SmallResultsWriteExactlyTheirBytes)
{
    kapi_phys_poke(0xF601E088, 4, 0xFFFFFFFE);
    kapi_phys_poke(0x220000000, 4, 0x38);
    kapi_phys_poke(0x21000013C, 2, 0x10);
    kapi_phys_poke(0x23000000A, 2, 0x2);
    kapi_phys_poke(kCpldBase + 0x2E6, 2, 0xBEEF);
    kapi_phys_poke(0xFC4FFFF0, 4, 0x12345678);
    kapi_phys_poke(0xF601E090, 4, 0xFFFFFFFF);
    struct Row {
        uint32_t cmd;
        unsigned bytes;
        uint32_t value;
    } rows[] = {
        {0xF0000043, 4, 2}, {0xF0000044, 4, 7}, {0xF0000047, 2, 0x10}, {0xF0000048, 2, 2},
        {0xF0000049, 2, 0xBEEF}, {0xF000004B, 4, 0x12345678}, {0xF0000051, 4, 0x200000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.cmd);
        Record r = patterned();
        const Record before = r;
        EXPECT_EQ(ioctl(row.cmd, r.data()), 0);
        EXPECT_EQ(get32(r, 0) & (row.bytes == 4 ? ~0u : 0xFFFFu), row.value);
        expect_only_changed(before, r, {{0, row.bytes}});
    }
    EXPECT_EQ(log_all(), "");
}

TEST_F(MorvatIoctl, FixedRegisterWrites)
{
    struct Row {
        uint32_t cmd;
        uint64_t reg;
        uint32_t value;
    } rows[] = {
        {0xF000004A, 0xFC4FFFF0, 1}, {0xF0000052, 0xFE00241C, 0}, {0xF0000053, 0xFE00245C, 0},
    };
    for (const Row &row : rows) {
        kapi_access_clear();
        kapi_phys_poke(row.reg, 4, 0xFFFFFFFF);
        EXPECT_EQ(ioctl(row.cmd, nullptr), 0);
        const auto acc = accesses();
        ASSERT_EQ(acc.size(), 1u);
        EXPECT_EQ(acc[0].phys, row.reg);
        EXPECT_EQ(acc[0].write, 1);
        EXPECT_EQ(kapi_phys_peek(row.reg, 4), row.value);
    }

    // 0xF000004F: two writes; the second is made when the first fails
    kapi_access_clear();
    EXPECT_EQ(ioctl(0xF000004F, nullptr), 0);
    EXPECT_EQ(kapi_phys_peek(0xFE000300, 4), 0u);
    EXPECT_EQ(kapi_phys_peek(0xFE000304, 4), 3u);
    kapi_ioremap_fail_at(0xFE000300);
    kapi_phys_poke(0xFE000304, 4, 0);
    kapi_log_clear();
    EXPECT_EQ(ioctl(0xF000004F, nullptr), -19);
    EXPECT_EQ(kapi_phys_peek(0xFE000304, 4), 3u);
    EXPECT_NE(log_all().find("bsp_err: VESK=> bsp reg32 write ret is -19\r\n"), std::string::npos);
    EXPECT_EQ(kapi_user_bytes_to(), 0u);
}

TEST_F(MorvatIoctl, ForwardedCommandsTakeTheirFieldsFromTheRecord)
{
    Record r = patterned();
    put32(r, 0, 0x0A);
    put32(r, 4, 0x0B);
    put32(r, 8, 0x0C);
    put32(r, 12, 0x0D);  // DTAP's fourth argument
    put32(r, 16, 0x0E);
    put32(r, 20, 0x0F);
    put32(r, 24, 0x10);
    put32(r, 28, 0);
    put32(r, 36, 0x1AB0);
    put32(r, 40, 0x0123);
    put32(r, 48, 0x0001A30B);
    put32(r, 52, 0x5555);
    struct Row {
        uint32_t cmd;
        const char *callee;
        std::vector<uint64_t> args;  // pointers not compared (~0)
    } rows[] = {
        {0xF000000B, "nb_pcie_probe", {0x1AB0, 0x0123, 0x0A}},
        {0xF000000C, "nb_pci_config_read32", {0, 0x0A, 0x0B, 0x0C, 0x0E, ~0ull}},
        {0xF000000D, "nb_pci_config_write32", {0, 0x0A, 0x0B, 0x0C, 0x0E, 0x5555}},
        {0xF0000011, "nb_iof_gpio_level_get", {0x0A, ~0ull}},
        {0xF0000012, "nb_iof_gpio_level_set", {0x0A, 0x0F}},
        {0xF0000013, "nb_iof_gpio_config", {0x0A, 0x10, 0}},
        {0xF000002A, "nb_pci_get_device_bar", {1, 0xA3, 1, 3, 0x0F, ~0ull, ~0ull}},
        {0xF0000032, "dtap_read", {0x0A, 0x0B, 0x0C, 0x0D, ~0ull}},
        {0xF0000033, "dtap_write", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.callee);
        kapi_calls_clear();
        Record copy = r;
        EXPECT_EQ(ioctl(row.cmd, copy.data()), 0);
        const auto c = calls();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_STREQ(c[0].name, row.callee);
        ASSERT_EQ(static_cast<size_t>(c[0].argc), row.args.size());
        for (size_t i = 0; i < row.args.size(); ++i)
            if (row.args[i] != ~0ull) {
                EXPECT_EQ(c[0].args[i], row.args[i]) << "argument " << i;
            }
    }
}

TEST_F(MorvatIoctl, ForwardedResultsAndWhatComesBack)
{
    // a GPIO level read fills [20]
    kapi_fake_out("nb_iof_gpio_level_get", 1);
    Record r = patterned();
    Record before = r;
    EXPECT_EQ(ioctl(0xF0000011, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 1u);
    expect_only_changed(before, r, {{20, 4}});

    // a configuration read that fails still copies the record back
    kapi_fake_result("nb_pci_config_read32", -5);
    kapi_fake_out("nb_pci_config_read32", 0xABCD);
    r = patterned();
    const size_t copied = kapi_user_bytes_to();
    EXPECT_EQ(ioctl(0xF000000C, r.data()), -5);
    EXPECT_EQ(kapi_user_bytes_to(), copied + 88);
    EXPECT_EQ(get32(r, 52), 0xABCDu);

    // so does a failing BAR query, with base and length
    kapi_fake_result("nb_pci_get_device_bar", -2);
    kapi_fake_out("nb_pci_get_device_bar", 0x1122334455667788);
    kapi_fake_out("nb_pci_get_device_bar.len", 0x10000);
    r = patterned();
    before = r;
    EXPECT_EQ(ioctl(0xF000002A, r.data()), -2);
    EXPECT_EQ(get64(r, 24), 0x1122334455667788u);
    EXPECT_EQ(get64(r, 32), 0x10000u);
    expect_only_changed(before, r, {{24, 16}});

    // a failing DTAP read is logged and copies nothing
    kapi_fake_result("dtap_read", -3);
    kapi_log_clear();
    r = patterned();
    before = r;
    const size_t copied2 = kapi_user_bytes_to();
    EXPECT_EQ(ioctl(0xF0000032, r.data()), -3);
    EXPECT_EQ(kapi_user_bytes_to(), copied2);
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> bsp_dtap_read ret is -3\r\n");

    // a GPIO function other than 0 is refused by the guard, result 0
    r = patterned();
    put32(r, 28, 2);
    kapi_calls_clear();
    EXPECT_EQ(ioctl(0xF0000013, r.data()), 0);
    EXPECT_EQ(kapi_call_count(), 0u);
}

TEST_F(MorvatIoctl, BoardIdAndStartupType)
{
    g_board_type_hw_id = 0x54B;
    kapi_dt_set_u32("board_startup_type", "type", 1);
    Record r = patterned();
    Record before = r;
    EXPECT_EQ(ioctl(0xF0000036, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 0x54Bu);
    expect_only_changed(before, r, {{20, 4}});
    r = patterned();
    before = r;
    EXPECT_EQ(ioctl(0xF0000038, r.data()), 0);
    EXPECT_EQ(get32(r, 0), 1u);
    expect_only_changed(before, r, {{0, 4}});
}

TEST_F(MorvatIoctl, UnsupportedCommands)
{
    const uint32_t cmds[] = {0xF0000006, 0xF000000A, 0xF0000037, 0xF0000050,
                             0xF0000054, 0xE0000000, 0xFFFFFFFF, 0};
    for (uint32_t cmd : cmds) {
        kapi_log_clear();
        Record r = patterned();
        const Record before = r;
        EXPECT_EQ(ioctl(cmd, r.data()), -15);
        EXPECT_EQ(r, before);
        char expected[80];
        std::snprintf(expected, sizeof(expected), "bsp_err: drv_varda=> cmd:0x%x is not support!\n", cmd);
        EXPECT_EQ(log_all(), expected);
    }
    EXPECT_EQ(kapi_access_count(), 0u);
}

TEST_F(MorvatIoctl, SupportedCommandCount)
{
    // 28 commands: everything else in the range is refused
    int supported = 0;
    kapi_dt_set_u32("board_startup_type", "type", 0);
    for (uint32_t n = 0; n <= 0x53; ++n) {
        kapi_log_clear();
        Record r = reg_record(0, 2, 0);
        ioctl(0xF0000000 + n, r.data());
        supported += log_all().find("is not support") == std::string::npos;
    }
    EXPECT_EQ(supported, 28);
}

TEST_F(MorvatIoctl, FailedUserCopiesGiveEfault)
{
    struct Row {
        uint32_t cmd;
        size_t accessible;
        const char *message;
    } rows[] = {
        {0xF0000004, 0, "bsp_err: drv_varda=> copy_from_user ret is 88\r\n"},
        {0xF0000004, 40, "bsp_err: drv_varda=> copy_from_user ret is 48\r\n"},
        {0xF0000043, 1, "bsp_err: VESK=> copy_to_user ret is 3\r\n"},
        {0xF0000047, 0, "bsp_err: VESK=> copy_to_user ret is 2\r\n"},
        {0xF0000036, 0, "bsp_err: VESK=> copy_from_user ret is 88\r\n"},
    };
    kapi_phys_poke(0xF3E01090, 4, 0x1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        kapi_log_clear();
        kapi_access_clear();
        Record r = reg_record(0, 4, 0xF3E01090);
        kapi_user_fault(r.data(), row.accessible);
        EXPECT_EQ(ioctl(row.cmd, r.data()), -14);
        EXPECT_EQ(log_all(), row.message);
        if (std::string(row.message).find("from") != std::string::npos) {
            EXPECT_EQ(kapi_access_count(), 0u) << "a failed copy-in must not reach a register";
        }
    }
    // the record read in full but not written back
    kapi_log_clear();
    Record r = reg_record(0, 4, 0xF3E01090);
    kapi_user_fault(r.data(), 88);  // readable
    EXPECT_EQ(ioctl(0xF0000004, r.data()), 0);
    kapi_user_fault(nullptr, 0);
    EXPECT_EQ(ioctl(0xF0000004, nullptr), -14);
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> copy_from_user ret is 88\r\n");
}

TEST_F(MorvatIoctl, FlashListOnBoardReg)
{
    g_flash_info_list.count = 2;
    g_flash_info_list.entry[0] = {3, 0, 0x1000000, 0x400000, 16};
    g_flash_info_list.entry[1] = {4, 0, 0x2000000, 0x800000, 8};
    std::array<uint8_t, 136> buf;
    buf.fill(0x77);
    EXPECT_EQ(morvat_board_reg_ioctl(0x4504, buf.data()), 0);
    board_flash_list out;
    static_assert(sizeof(out) == 136);
    std::memcpy(&out, buf.data(), sizeof(out));
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(out.entry[0].mtd_num, 3);
    EXPECT_EQ(out.entry[0].base, 0x1000000u);
    EXPECT_EQ(out.entry[1].size, 0x800000u);
    EXPECT_EQ(out.entry[1].width, 8u);
    for (size_t i = 8 + 2 * 32; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0x77) << "caller's byte " << i;

    kapi_log_clear();
    EXPECT_EQ(morvat_board_reg_ioctl(0x4505, buf.data()), -15);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> cmd:0x4505 is not support!\n");
    kapi_log_clear();
    kapi_user_fault(buf.data(), 100);
    EXPECT_EQ(morvat_board_reg_ioctl(0x4504, buf.data()), -14);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> copy_from_user ret is 36\r\n");
}

TEST_F(MorvatIoctl, FileOperationsCarryTheCommands)
{
    ASSERT_EQ(device_init(), 0);
    ASSERT_EQ(board_reg_device_init(), 0);
    const file_operations *hal = kapi_chrdev_fops("morvat");
    const file_operations *reg = kapi_chrdev_fops("board_reg");
    ASSERT_NE(hal, nullptr);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(hal->open(nullptr, nullptr), 0);
    EXPECT_EQ(reg->open(nullptr, nullptr), 0);
    // 32-bit callers: the pointer is widened and the native handler runs
    EXPECT_EQ(hal->compat_ioctl, &compat_ptr_ioctl);
    EXPECT_EQ(reg->compat_ioctl, &compat_ptr_ioctl);

    kapi_phys_poke(0xF3E01090, 4, 0xFEEDBEEF);
    Record r = reg_record(0, 4, 0xF3E01090);
    EXPECT_EQ(hal->unlocked_ioctl(nullptr, 0xF0000004, reinterpret_cast<unsigned long>(r.data())), 0);
    EXPECT_EQ(get32(r, 20), 0xFEEDBEEFu);
    std::array<uint8_t, 136> buf{};
    EXPECT_EQ(reg->unlocked_ioctl(nullptr, 0x4504, reinterpret_cast<unsigned long>(buf.data())), 0);
    device_clean();
    board_reg_device_clean();
}

}  // namespace
}  // namespace morvat_test
