// /dev/morvat's command table and /dev/board_reg's flash list: bytes in and
// out of every command kind, unsupported commands and failed user copies.
#include "ioctl_cases.h"
#include "morvat_fixture.h"

#include <array>

namespace morvat_test {
namespace {

using namespace morvat_cases;
using Record = std::array<uint8_t, kRecordSize>;

// The pattern fills the record, so any byte a command writes differs from the byte before it.
Record patterned()
{
    Record r;
    fill_pattern(r.data(), r.size());
    return r;
}

// Record overloads of the morvat_cases accessors.
void put32(Record &r, size_t off, uint32_t v)
{
    morvat_cases::put32(r.data(), off, v);
}

void put64(Record &r, size_t off, uint64_t v)
{
    morvat_cases::put64(r.data(), off, v);
}

uint32_t get32(const Record &r, size_t off)
{
    return morvat_cases::get32(r.data(), off);
}

uint64_t get64(const Record &r, size_t off)
{
    return morvat_cases::get64(r.data(), off);
}

// CPLD and FPGA addresses are offsets into their windows; any other address is already physical.
// Cpld with 0x10 gives kCpldBase + 0x10.
uint64_t phys_of(Target t, uint32_t addr)
{
    return t == Target::Cpld ? kCpldBase + addr : t == Target::Fpga ? kFpgaBase + addr : addr;
}

// Fields: id at 0, width at 4, 32-bit address at 8, value at 20. The rest keeps the pattern.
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
        // Both windows are registered, so the CPLD and FPGA commands have a base to resolve
        // against.
        MorvatTest::SetUp();
        add_window(g_cpld_info_list, kCpldBase);
        add_window(g_fpga_info_list, kFpgaBase);
    }

    // This hides ::ioctl inside the fixture and calls the handler directly.
    static long ioctl(uint32_t cmd, void *arg) { return morvat_hal_ioctl(cmd, arg); }

    // Expects only the named byte ranges of `after` to differ from `before`.
    static void expect_only_changed(const Record &before, const Record &after,
                                    std::initializer_list<std::pair<size_t, size_t>> ranges)
    {
        // A byte outside every range must equal its value in before.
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
    // With width 4 the address at offset 8 is used, and only bytes 20-23 change.
    EXPECT_EQ(ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 0x00C0FFEEu);
    expect_only_changed(before, r, {{20, 4}});
    EXPECT_EQ(log_all(), "");

    // width 8 takes the unaligned 64-bit address at 12
    kapi_phys_poke(0x200000100, 4, 0x600DCAFE);
    r = reg_record(0, 8, 0xF3E01090);
    // Offset 12 overlaps the upper half of the 32-bit field, which is ignored when the width is 8.
    put64(r, 12, 0x200000100);
    EXPECT_EQ(ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 0x600DCAFEu);
}

TEST_F(MorvatIoctl, RegisterCommands)
{
    for (const RegisterCase &row : kRegisterCases) {
        SCOPED_TRACE(row.what);
        const uint64_t phys = phys_of(row.target, row.addr);
        kapi_access_clear();
        kapi_phys_poke(phys, 4, 0x11223344);
        Record r = reg_record(0, row.width, row.addr, 0x99887766);
        const Record before = r;
        // kapi_user_bytes_to is a running total, so the copy is measured against this baseline.
        const size_t copied = kapi_user_bytes_to();
        EXPECT_EQ(ioctl(row.cmd, r.data()), 0);
        const auto acc = accesses();
        ASSERT_EQ(acc.size(), 1u);
        EXPECT_EQ(acc[0].phys, phys);
        EXPECT_EQ(acc[0].width, row.bytes);
        EXPECT_EQ(acc[0].write, row.write ? 1 : 0);
        // A write copies nothing back. A 2-byte write sends only the low half of the value,
        // 0x7766.
        if (row.write) {
            EXPECT_EQ(kapi_user_bytes_to(), copied) << "a write copies nothing back";
            EXPECT_EQ(acc[0].value, row.bytes == 2 ? 0x7766u : 0x99887766u);
            continue;
        }
        // A read copies the whole 88-byte record back.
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
    for (auto [cmd, width] : kWidthsNotListed) {
        Record r = reg_record(0, width, 0x10);
        const Record before = r;
        // An unlisted width returns -15 before any copy or access, and nothing is logged.
        EXPECT_EQ(ioctl(cmd, r.data()), -15) << std::hex << cmd;
        EXPECT_EQ(r, before);
    }
    EXPECT_EQ(kapi_user_bytes_to(), 0u);
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_EQ(log_all(), "");
}

TEST_F(MorvatIoctl, RegisterLayerFailureIsLoggedAndNothingCopiedBack)
{
    // Offset kWindowSize is one past the window, so the register layer refuses it with -15. The
    // error is logged and nothing is copied back.
    Record r = reg_record(0, 2, static_cast<uint32_t>(kWindowSize));
    kapi_log_clear();
    EXPECT_EQ(ioctl(0xF0000000, r.data()), -15);
    EXPECT_NE(log_all().find("bsp_err: drv_varda=> bsp_reg16_read ret is -15\r\n"), std::string::npos);
    EXPECT_EQ(kapi_user_bytes_to(), 0u);

    kapi_log_clear();
    kapi_ioremap_fail_at(0xF0002000);
    // 0xF0000005 writes a physical address directly, so an unmappable address gives -19.
    r = reg_record(0, 4, 0xF0002000, 5);
    EXPECT_EQ(ioctl(0xF0000005, r.data()), -19);
    EXPECT_NE(log_all().find("bsp_err: drv_varda=> bsp_reg32_write ret is -19\r\n"), std::string::npos);
}

// The physical commands on the kernel's own RAM: the range error, nothing
// read into the record, nothing written.
TEST_F(MorvatIoctl, PhysicalCommandsRefuseSystemRam)
{
    kapi_system_ram_add(0x100000000, 0x1000);
    kapi_phys_poke(0x100000010, 4, 0x12345678);
    for (uint32_t cmd : {0xF0000004u, 0xF0000005u}) {
        SCOPED_TRACE(cmd);
        // Width 8 makes the handler take the 64-bit system-RAM address at offset 12.
        Record r = reg_record(0, 8, 0, 0x99887766);
        put64(r, 12, 0x100000010);
        const Record before = r;
        EXPECT_EQ(ioctl(cmd, r.data()), -15);
        EXPECT_EQ(r, before);
    }
    EXPECT_EQ(kapi_user_bytes_to(), 0u);
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_EQ(kapi_phys_peek(0x100000010, 4), 0x12345678u);
}

TEST_F(MorvatIoctl, SmallResultsWriteExactlyTheirBytes)
{
    // Every sample is poked first, so each command reads among all of them and still has to pick
    // its own register.
    for (const SmallResultCase &row : kSmallResults)
        kapi_phys_poke(row.target == Target::Cpld ? kCpldBase + row.reg : row.reg, row.reg_width, row.sample);
    for (const SmallResultCase &row : kSmallResults) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.cmd);
        Record r = patterned();
        const Record before = r;
        EXPECT_EQ(ioctl(row.cmd, r.data()), 0);
        // A 2-byte answer is compared on its low half, and only the first row.bytes bytes may
        // change.
        EXPECT_EQ(get32(r, 0) & (row.bytes == 4 ? ~0u : 0xFFFFu), row.answer);
        expect_only_changed(before, r, {{0, row.bytes}});
    }
    EXPECT_EQ(log_all(), "");
}

TEST_F(MorvatIoctl, FixedRegisterWrites)
{
    for (const FixedWriteCase &row : kFixedWrites) {
        kapi_access_clear();
        kapi_phys_poke(row.reg, 4, 0xFFFFFFFF);
        // These commands take no record, so a null argument is enough.
        EXPECT_EQ(ioctl(row.cmd, nullptr), 0);
        const auto acc = accesses();
        ASSERT_EQ(acc.size(), 1u);
        EXPECT_EQ(acc[0].phys, row.reg);
        EXPECT_EQ(acc[0].write, 1);
        EXPECT_EQ(kapi_phys_peek(row.reg, 4), row.value);
    }

    // 0xF000004F: two writes; the second is made when the first fails
    kapi_access_clear();
    EXPECT_EQ(ioctl(kTwoWriteCmd, nullptr), 0);
    EXPECT_EQ(kapi_phys_peek(kTwoWriteRegs[0], 4), 0u);
    EXPECT_EQ(kapi_phys_peek(kTwoWriteRegs[1], 4), 3u);
    // With the first register unmappable, the second is still written with 3. -19 is returned, the
    // error is logged and nothing is copied back.
    kapi_ioremap_fail_at(kTwoWriteRegs[0]);
    kapi_phys_poke(kTwoWriteRegs[1], 4, 0);
    kapi_log_clear();
    EXPECT_EQ(ioctl(kTwoWriteCmd, nullptr), -19);
    EXPECT_EQ(kapi_phys_peek(kTwoWriteRegs[1], 4), 3u);
    EXPECT_NE(log_all().find("bsp_err: VESK=> bsp reg32 write ret is -19\r\n"), std::string::npos);
    EXPECT_EQ(kapi_user_bytes_to(), 0u);
}

TEST_F(MorvatIoctl, ForwardedCommandsTakeTheirFieldsFromTheRecord)
{
    Record r = patterned();
    for (auto [off, value] : kForwardFields)
        put32(r, off, value);
    for (const ForwardCase &row : kForwards) {
        SCOPED_TRACE(row.callee);
        kapi_calls_clear();
        // Each command gets a fresh copy, so one command's write-back cannot feed the next.
        Record copy = r;
        EXPECT_EQ(ioctl(row.cmd, copy.data()), 0);
        const auto c = calls();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_STREQ(c[0].name, row.callee);
        ASSERT_EQ(static_cast<unsigned>(c[0].argc), row.argc);
        for (size_t i = 0; i < row.argc; ++i)
            if (row.args[i] != kPtr) {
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
    // The GPIO level read writes only bytes 20-23.
    EXPECT_EQ(ioctl(0xF0000011, r.data()), 0);
    EXPECT_EQ(get32(r, 20), 1u);
    expect_only_changed(before, r, {{20, 4}});

    // a configuration read that fails still copies the record back
    kapi_fake_result("nb_pci_config_read32", -5);
    kapi_fake_out("nb_pci_config_read32", 0xABCD);
    r = patterned();
    const size_t copied = kapi_user_bytes_to();
    // Even with -5 the full record is copied back, with the read value at offset 52.
    EXPECT_EQ(ioctl(0xF000000C, r.data()), -5);
    EXPECT_EQ(kapi_user_bytes_to(), copied + 88);
    EXPECT_EQ(get32(r, 52), 0xABCDu);

    // so does a failing BAR query, with base and length
    kapi_fake_result("nb_pci_get_device_bar", -2);
    kapi_fake_out("nb_pci_get_device_bar", 0x1122334455667788);
    kapi_fake_out("nb_pci_get_device_bar.len", 0x10000);
    r = patterned();
    before = r;
    // The BAR base goes to 24 and the length to 32, and only those 16 bytes change.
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
    // A failing DTAP read copies nothing back.
    EXPECT_EQ(ioctl(0xF0000032, r.data()), -3);
    EXPECT_EQ(kapi_user_bytes_to(), copied2);
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> bsp_dtap_read ret is -3\r\n");

    // a GPIO function other than 0 is refused by the guard, result 0
    r = patterned();
    // The function field at 28 is 2, so the guard refuses it without a call and the command
    // returns 0.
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
    // The board id goes to offset 20 and the startup type to offset 0, one word each.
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
    for (uint32_t cmd : kUnsupported) {
        kapi_log_clear();
        Record r = patterned();
        const Record before = r;
        // An unsupported command returns -15, leaves the record as it was and logs its number.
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
    // Commands 0xF0000000 through 0xF0000053 are 84 in all. Any command that does not log "is not
    // support" counts as supported.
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
    kapi_phys_poke(0xF3E01090, 4, 0x1);
    for (const FailedCopyCase &row : kFailedCopies) {
        SCOPED_TRACE(row.message);
        kapi_log_clear();
        kapi_access_clear();
        Record r = reg_record(0, 4, 0xF3E01090);
        kapi_user_fault(r.data(), row.accessible);
        // Each failed user copy gives -14 and its own log line. A copy-in failure must stop before
        // any register is touched.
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
    // This call returns 0 and logs nothing, so the log afterwards holds only the null-pointer
    // line, in which all 88 bytes were left uncopied.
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
    // Only the 8-byte header and count × 32 entry bytes are written back; with 2 entries the
    // caller's bytes from 72 on stay 0x77.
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
    // With only 100 of the 136 bytes readable, copy_from_user leaves 136 - 100 = 36 bytes
    // uncopied, which is logged, and -14 is returned.
    kapi_user_fault(buf.data(), 100);
    EXPECT_EQ(morvat_board_reg_ioctl(0x4504, buf.data()), -14);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> copy_from_user ret is 36\r\n");
}

TEST_F(MorvatIoctl, FileOperationsCarryTheCommands)
{
    // Both devices are registered first, so their file_operations can be looked up by name; they
    // are cleaned up at the end.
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
    // unlocked_ioctl reaches the same command handlers that the tests above call directly.
    EXPECT_EQ(hal->unlocked_ioctl(nullptr, 0xF0000004, reinterpret_cast<unsigned long>(r.data())), 0);
    EXPECT_EQ(get32(r, 20), 0xFEEDBEEFu);
    std::array<uint8_t, 136> buf{};
    EXPECT_EQ(reg->unlocked_ioctl(nullptr, 0x4504, reinterpret_cast<unsigned long>(buf.data())), 0);
    device_clean();
    board_reg_device_clean();
}

}  // namespace
}  // namespace morvat_test
