// The pre-adaptation of a second-generation chip: board and test-stub
// decisions, the register checks over I2C and SSPI, the die id, the
// parameter file, the register lists and the memory pre-init.
#include "driver_fixture.h"
#include "param_file_builder.h"

#include <functional>
#include <utility>

extern "C" {
#include "clk_preadp.h"
}

namespace ticora_test {
namespace {

using Write = std::pair<u32, u32>;   // address, value

// Fixture for the pre-adaptation tests. SetUp gives every test the same start: diagnostics
// captured in g_diag, no parameter file on disk, the reset flag cleared and a board type that the
// later tests run the whole pre-adaptation on.
class PreAdpTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // Without this hook nothing lands in g_diag, so diag_has only finds messages logged while
        // the test's hook is still in place.
        clk_time_log_register(capture_diag);
        // With no file present, any load fails unless the test writes its own file first.
        no_parameter_files();
        // The reset flag is a global that outlives a test. Clearing it lets each test tell whether
        // its own run set it.
        g_kv6409V2ResetFlag = 0;
        ferrox_set_board_type(0x0713);
    }

    // Aliases the driver's global record, so tests set and read exactly the state the driver works
    // on.
    static ClkPreData &pre() { return g_kv6409V2DataKer; }

    static void put(size_t offset, u32 value)
    {
        // Writes a 32-bit word in host byte order at a byte offset. This lets tests fill fields by
        // the same offsets the parameter file uses. There is no bound check, so the offset must
        // leave four bytes inside the record.
        std::memcpy(reinterpret_cast<u8 *>(&pre()) + offset, &value, 4);
    }

    // A message of module 12, through the test's hook or, once the
    // pre-adaptation has put the driver's hook in, from the kernel log
    // ("[CLK_KERNEL][CLK TIME]:[[CKV2]][<line>]<text>\r\n").
    static bool said(const std::string &text)
    {
        // Messages caught by the test's hook come first. After the driver swaps in its own hook,
        // messages only reach the kernel log.
        if (diag_has(text))
            return true;
        const std::string all = kapi_log_all();
        const std::string head = "[CLK_KERNEL][CLK TIME]:[[CKV2]][";
        // Every occurrence of the header is tried. The line tag up to the next ']' is skipped, and
        // the text must follow at once and end in CR LF. So "[CLK_KERNEL][CLK
        // TIME]:[[CKV2]][312]RegCheck ret:0x1!\r\n" matches "RegCheck ret:0x1!", but a longer
        // message that only starts with it does not.
        for (size_t at = all.find(head); at != std::string::npos; at = all.find(head, at + 1)) {
            const size_t close = all.find(']', at + head.size());
            // compare clips at the end of the log, so a match cut short by the end of the string
            // compares unequal.
            if (close != std::string::npos && all.compare(close + 1, text.size() + 2, text + "\r\n") == 0)
                return true;
        }
        return false;
    }

    // Any recorded access counts, read or write. This tells whether a step reached an address at
    // all, not what it wrote there.
    static bool touched(u32 addr)
    {
        for (const auto &a : accesses())
            if (a.addr == addr)
                return true;
        return false;
    }

    // Register writes sent as SSPI frames (opcode 0x82: configuration space).
    static std::vector<Write> sspi_writes(u8 opcode)
    {
        std::vector<Write> v;
        // Only frames of kind 0 with the wanted first byte are kept. Bytes 2-5 hold the address
        // and bytes 6-9 the value, both big-endian. Frames of any other kind are skipped.
        for (u32 i = 0; i < calvane_model_sspi_frame_count(); ++i) {
            const calvane_sspi_frame f = calvane_model_sspi_frame_at(i);
            if (f.kind == 0 && f.bytes[0] == opcode)
                v.emplace_back(be32(f.bytes + 2), be32(f.bytes + 6));
        }
        return v;
    }

    static u32 be32(const u8 *p)
    {
        // Most significant byte first: bytes 12 34 56 78 give 0x12345678.
        return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
    }

    // The board's chip on SSPI, its bus initialised as the check does.
    void sspi_board()
    {
        // The access type is set before the peer is installed so that the driver's bus choice and
        // the model agree on SSPI.
        g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_SSPI;
        install_sspi_peer();
    }

    // A parameter file for a version-2 chip with a marker in its delays.
    static ParamFileBuilder param_file()
    {
        ParamFileBuilder b;
        // Offset 4 holds the version word and 15816 the delay block's enable. The 9 at 15840
        // becomes msFpAlign. That marker shows whether the file was loaded (pre().msFpAlign) and,
        // separately, whether the delays were handed to the library.
        b.u32_at(4, 2).u32_at(15816, 1).u32_at(15840, 9);
        return b;
    }
};

// The testStub variable decides, case by case: whether the register check runs or counts as
// failed, whether the die id is read or version 2 taken straight from the stub, and which path the
// file is looked for under. Each case writes the file at one place only, so a wrong path shows as
// a failed load.
TEST_F(PreAdpTest, TestStubSteersCheckVersionAndFile)
{
    const struct {
        const char *stub;   // null: no variable
        u32 mode;
        const char *file;   // where the parameter file lies
        u32 result;
        bool checked, die_id_read, loaded;
    } cases[] = {
        // the check counts as failed: a PCIe board stops the pre-adaptation
        {"0x100", 2, CLK_PREFILE_V2, 0, false, false, false},
        // version 2 from the stub, no die id
        {"0x2", 1, CLK_PREFILE_V2, 0, true, false, true},
        // the files under /opt, and only those
        {"0x10", 1, CLK_PREFILE_STUB_V2, 0, true, true, true},
        {"0x10", 1, CLK_PREFILE_V2, 1, true, true, false},
        {nullptr, 1, CLK_PREFILE_V2, 0, true, true, true},
        {"zz", 1, CLK_PREFILE_V2, 0, true, true, true},
    };
    // Each case starts from a zeroed record, a cleared flag, an empty chip log and no files, so
    // earlier cases leave nothing behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stub ? c.stub : "(none)");
        std::memset(&pre(), 0, sizeof(pre()));
        g_kv6409V2ResetFlag = 0;
        calvane_model_log_clear();
        for (const char *f : {CLK_PREFILE_V2, CLK_PREFILE_STUB_V2})
            unlink(f);
        ferrox_env_set("testStub", c.stub);
        ferrox_env_set("ENV_CL09_2_VER", "1");
        param_file().write(c.file);

        EXPECT_EQ(DrvKv6409_V2PreAdp(0, c.mode), c.result);
        // Mode 2 sets the reset flag even when the run stops at the check; mode 1 never sets it.
        EXPECT_EQ(g_kv6409V2ResetFlag, c.mode == 2 ? 1u : 0u);
        EXPECT_EQ(touched(CLK_CHIP_SCRATCH_REG), c.checked);
        EXPECT_EQ(touched(CLK_DIE_ID_CMD_REG), c.die_id_read);
        // In every case where the check ran, the version comes out as 2, from the stub or from the
        // die id.
        EXPECT_EQ(pre().chipVersion, c.checked ? 2u : 0u);
        EXPECT_EQ(pre().msFpAlign, c.loaded ? 9u : 0u);
        EXPECT_EQ(g_stKv6409V2FpgenData.msFpAlign, c.loaded ? 9u : 0u)
            << "delays handed over only after a whole run";
        // The library copy is a global. Clearing it lets the next unloaded case expect 0 there.
        g_stKv6409V2FpgenData = {};
    }
    // These messages are checked after the loop because said() searches everything logged by all
    // the cases. The last one comes from the case without the variable.
    EXPECT_TRUE(said("testStub str is [0x100] "));
    EXPECT_TRUE(said("RegCheck ret:0x1!"));
    EXPECT_TRUE(said("usr not get testStub, Ret=4100"));
}

TEST_F(PreAdpTest, UnsupportedBoardGivesZeroWithoutTouchingTheChip)
{
    // Statics, because a lambda that captures nothing converts to the plain function pointer the
    // HAL table takes, and such a lambda can only reach statics.
    static int hard_rc;
    static u32 hard_type;
    const struct {
        int rc;
        u32 type;    // what the HAL slot answers
        const char *message;
    } cases[] = {
        {0, 0x90001234, "IsBoardSupportV2 hardType:0x90001234!"},
        {0, 0, "IsBoardSupportV2 hardType:0x0!"},
        {0, 0xD0000713, "IsBoardSupportV2 hardType:0xd0000713!"},
        {-5, 0x90000713, "Clk get hardType err:0xfffffffb!"},
    };
    // Copies the current table and replaces only the hard-type entry, so every other HAL call
    // behaves as before.
    ClkHalFuncTable fn = g_stClkHalFuncIntf;
    fn.get_mpu_hardtype = [](u32 *out) {
        *out = hard_type;
        return hard_rc;
    };
    ASSERT_EQ(clk_hal_func_intf_reg(&fn), 0);
    // An unknown type, a zero type or a failing call must each end in 0 from mode 2 without a chip
    // access, a CPLD write or the reset flag. The type is logged in lowercase hex, and the rc of
    // -5 shows as 0xfffffffb, its 32-bit two's complement.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        hard_rc = c.rc;
        hard_type = c.type;
        g_diag.clear();
        kapi_log_clear();
        calvane_model_log_clear();
        ferrox_calls_clear();
        EXPECT_EQ(DrvKv6409_V2PreAdp(0, 2), 0u);
        EXPECT_TRUE(said(c.message));
        EXPECT_TRUE(said("not support v2!"));
        EXPECT_EQ(calvane_model_log_count(), 0u);
        EXPECT_TRUE(board_calls(FERROX_REG_WRITE).empty()) << "no chip reset";
        EXPECT_EQ(g_kv6409V2ResetFlag, 0u);
    }

    // over the board's own HAL the hard type is 0x9000 and the board type
    ASSERT_EQ(clk_chip_hal_init(), 0);
    // Once the board's own HAL is in place, the board type alone decides: 0x10714 is refused and
    // 0x10713 accepted.
    ferrox_set_board_type(0x10714);
    EXPECT_EQ(Kv6409_IsBoardSupportV2(), 0u);
    ferrox_set_board_type(0x10713);
    EXPECT_EQ(Kv6409_IsBoardSupportV2(), 1u);
    EXPECT_EQ(g_supportCKV2BrdTypeLen, 38u);
}

TEST_F(PreAdpTest, GoodChipRunsEverythingInOrder)
{
    // The file enables memory-init pairs 0 and 1 (pair i: address at 12+4i, value at 32+4i), the
    // block at 52 and the words after it, SCPLL0 with its values at 116-124, a three-entry
    // before-init list and a one-entry SSPI list.
    ferrox_env_set("ENV_CL09_2_VER", "1");
    ParamFileBuilder f = param_file();
    // memory init pairs 0 and 1
    f.u32_at(8, 1).u32_at(12, 0x3000).u32_at(16, 0x3004).u32_at(32, 0x11).u32_at(36, 0x22);
    // SerDes, SCPLL0
    f.u32_at(52, 1);
    for (u32 i = 1; i <= 14; ++i)
        f.u32_at(52 + 4 * i, 1);
    f.u32_at(112, 1).u32_at(116, 0x1F3F).u32_at(120, 0x2AAAA).u32_at(124, 0x555555);
    // before-init list, and an SSPI list that a PCIe board leaves alone
    f.u32_at(43516, 1).u32_at(44320, 3);
    // 0x7000 appears twice, so the expected writes also prove that order is kept and repeats are
    // not merged.
    const Write list[] = {{0x7000, 1}, {0x7004, 2}, {0x7000, 3}};
    for (u32 i = 0; i < 3; ++i)
        f.u32_at(43520 + 4 * i, list[i].first).u32_at(43920 + 4 * i, list[i].second);
    f.u32_at(44324, 1).u32_at(44408, 1).u32_at(44328, 0x77).u32_at(44368, 0x7100);
    f.write(CLK_PREFILE_V2);

    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 2), 0u);
    // Mode 2 sets the reset flag, and the driver's getter returns it.
    EXPECT_EQ(*DrvKv6409_GetResetFlag(), 1u);
    EXPECT_EQ(g_clkDiagLogFunc, clk_time_log_func) << "the library logs through the driver";
    EXPECT_TRUE(said("adapt start v150!"));

    // the chip is reset (CPLD bit writes) before it is first reached
    const auto board = [] {
        std::vector<ferrox_call> v;
        for (u32 i = 0; i < ferrox_call_count(); ++i)
            v.push_back(ferrox_call_at(i));
        return v;
    }();
    // first_i2c starts at the end, so with no I2C call at all every REG_WRITE counts as coming
    // before.
    size_t resets = 0, first_i2c = board.size();
    for (size_t i = 0; i < board.size(); ++i) {
        if (board[i].op == FERROX_I2C_READ || board[i].op == FERROX_I2C_WRITE)
            first_i2c = std::min(first_i2c, i);
        if (board[i].op == FERROX_REG_WRITE && i < first_i2c)
            ++resets;
    }
    EXPECT_EQ(resets, 8u);

    // two checks, the die id, the list, the memory init, then SCPLL0
    const auto w = chip_writes();
    // Each check writes both scratch patterns. After that come the single write at 0x504, the list
    // in file order and then the memory-init pairs. The SSPI entry at 0x7100 does not appear.
    const std::vector<Write> head = {
        {0x5880, 0xAA5555AA}, {0x5880, 0x55AAAA55}, {0x5880, 0xAA5555AA},
        {0x5880, 0x55AAAA55}, {0x504, 0x44},        {0x7000, 1},
        {0x7004, 2},          {0x7000, 3},          {0x3000, 0x11},
        {0x3004, 0x22},
    };
    ASSERT_GT(w.size(), head.size());
    EXPECT_EQ(std::vector<Write>(w.begin(), w.begin() + head.size()), head);
    EXPECT_EQ(w[head.size()].first, 0x618u) << "SCPLL0 follows the memory init";
    EXPECT_FALSE(touched(0x7100));
    EXPECT_EQ(calvane_model_sspi_frame_count(), 0u);

    EXPECT_EQ(pre().chipVersion, 2u);
    EXPECT_TRUE(said("GetDieId 0x1c6a5400"));
    // Only the low 18 bits are compared. They must hold 0x2AAAA from offset 120.
    EXPECT_EQ(calvane_model_peek32(0xB30) & 0x3FFFF, 0x2AAAAu);
    EXPECT_EQ(calvane_model_peek32(0x618) & 3, 3u);
    // 1 << 13 is 0x2000. This is the only value expected at 0x20050.
    EXPECT_EQ(calvane_model_peek32(0x20050), 1u << 13) << "SerDes programmed";
    EXPECT_EQ(calvane_model_apb_peek(0x81C), 0x1500u);
    EXPECT_EQ(g_stKv6409V2FpgenData.changeFlag, 1u);
    EXPECT_EQ(g_stKv6409V2FpgenData.msFpAlign, 9u);
    // The read message prints address and data in hex and decimal: 0x800 is 2048 and 0x11110006 is
    // 286326790.
    EXPECT_TRUE(said("read addr 0x800(2048) data 0x11110006(286326790), ret 0x0!"));

    // the soft mode leaves the reset to the bus init
    g_kv6409V2ResetFlag = 0;
    ferrox_calls_clear();
    // The same file in mode 1 still succeeds, but with no CPLD write and the flag still 0.
    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_EQ(g_kv6409V2ResetFlag, 0u);
    EXPECT_TRUE(board_calls(FERROX_REG_WRITE).empty());
}

TEST_F(PreAdpTest, PreInitFailureKeepsTheDelaysBack)
{
    ferrox_env_set("ENV_CL09_2_VER", "1");
    param_file().u32_at(112, 1).write(CLK_PREFILE_V2);
    // Every access to 0x618 fails with 0x40, so the pre-init fails while the file is still loaded.
    calvane_model_fail_range(0x618, 0x618, 0x40);
    // The pre-adaptation still returns 0. The failure reaches the log as 0xffffffff, not as the
    // model's 0x40.
    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_TRUE(said("PreInitPcie ret:0xffffffff!"));
    EXPECT_EQ(pre().msFpAlign, 9u) << "loaded";
    EXPECT_EQ(g_stKv6409V2FpgenData.msFpAlign, 0u) << "not handed over";
}

// Table of ENV_CL09_2_VER values against file sizes. "5" fails even with a whole file, "1" fails
// with a short or missing file, "2" with a whole file succeeds, and no variable succeeds on the
// defaults.
TEST_F(PreAdpTest, EnvironmentAndParameterFileDecide)
{
    const struct {
        const char *env;   // null: no variable
        size_t file_size;  // 0: no file
        u32 result;
    } cases[] = {
        {"5", ParamFileBuilder::kFileSize, 1},
        {"1", 20000, 1},
        {"1", 0, 1},
        {"2", ParamFileBuilder::kFileSize, 0},
        {nullptr, 0, 0},   // version 2 takes the defaults
    };
    for (const auto &c : cases) {
        // The trace names both inputs, because the same variable value appears with different file
        // sizes.
        SCOPED_TRACE(std::string(c.env ? c.env : "(none)") + " " + std::to_string(c.file_size));
        std::memset(&pre(), 0, sizeof(pre()));
        unlink(CLK_PREFILE_V2);
        ferrox_env_set("ENV_CL09_2_VER", c.env);
        if (c.file_size)
            param_file().cut(c.file_size).write(CLK_PREFILE_V2);
        EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), c.result);
        // Only the run without the variable takes the defaults, which show as step1Count 9. Every
        // run with the variable leaves it 0, whether the load failed or the file (which sets no
        // step-1 list) was read.
        EXPECT_EQ(pre().memPreInit.step1Count, c.env ? 0u : 9u);
    }
}

// ready_read is the status read that first shows ready. Up to 100 status reads are made. A die id
// ready at read 100 still gives version 2, while 101 or never gives version 1 and the 0x10
// message. The id itself picks the version: the two other ids give 0 and 3 after a single status
// read.
TEST_F(PreAdpTest, DieIdReadyWithinHundredStatusReads)
{
    const struct {
        u32 die_id, ready_read, version, status_reads;
    } cases[] = {
        {CALVANE_DIE_ID_V2, 1, 2, 1},
        {CALVANE_DIE_ID_V2, 100, 2, 100},
        {CALVANE_DIE_ID_V2, 101, 1, 100},
        {CALVANE_DIE_ID_V2, 0, 1, 100},
        {0xFFFFF9FF, 1, 0, 1},
        {0x600, 1, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ready_read);
        g_diag.clear();
        calvane_model_die_id(c.die_id, c.ready_read);
        EXPECT_EQ(Kv6409_GetChipVersion(0), c.version);
        EXPECT_EQ(calvane_model_die_status_reads(), c.status_reads);
        EXPECT_EQ(diag_has("GetDieId ret:0x10"), c.status_reads == 100 && c.version == 1);
    }
    calvane_model_die_id(CALVANE_DIE_ID_V2, 1);
    // A failing read at 0x50C also falls back to version 1 and logs the read error.
    calvane_model_fail_range(0x50C, 0x50C, 0x40);
    EXPECT_EQ(Kv6409_GetChipVersion(0), 1u);
    EXPECT_TRUE(diag_has("read chip ret =0xffffffff"));
    u32 id = 0;
    // A null output is refused before any access. The read failure comes back unchanged as
    // 0xFFFFFFFF.
    EXPECT_EQ(Kv6409_GetDieId(0, nullptr, 0), CLK_ERR_NULL);
    EXPECT_EQ(Kv6409_GetDieId(0, &id, 0), 0xFFFFFFFFu);

    // a chip that never shows its die id needs no parameters
    calvane_model_clear_faults();
    calvane_model_die_id(CALVANE_DIE_ID_V2, 0);
    ferrox_env_set("ENV_CL09_2_VER", "1");
    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_EQ(pre().chipVersion, 1u);
    EXPECT_EQ(*reinterpret_cast<const u32 *>(pre().macPreData), 1u);
    EXPECT_FALSE(said("presuccess str is [1]")) << "the flag is not read";
}

// Each case starts from a good chip. Wrong version registers (0x10C id, 0x110 version) fail before
// the scratch test. A failing version read returns 0xFFFFFFFF. Scratch faults are seen only after
// the version registers pass.
TEST_F(PreAdpTest, VersionRegistersAndScratchDecideTheI2cCheck)
{
    const struct {
        std::function<void()> arrange;
        u32 result;
        const char *message;
        bool scratch_tested;
    } cases[] = {
        {[] {}, 0, nullptr, true},
        {[] { calvane_model_poke32(0x10C, 0x64091C3B); }, 1,
         "CheckVersionRegs device id:0x64091c3b, device ver:0x10000", false},
        {[] { calvane_model_poke32(0x110, 0); }, 1,
         "CheckVersionRegs device id:0x64091c3a, device ver:0x0", false},
        {[] { calvane_model_fail_range(0x110, 0x110, 0x40); }, 0xFFFFFFFF,
         "Get device id and ver ret:0xffffffff, device id:0x64091c3a, device ver:0x0", false},
        {[] { calvane_model_set_behaviour(0x5880, CALVANE_CHANGES, 1, 0x55AAAA54); }, 1,
         "CheckRegRw regVal1:0xaa5555aa,testVal1:0xaa5555aa, regVal2:0x55aaaa54,testVal2:0x55aaaa55",
         true},
        {[] { calvane_model_fail_range(0x5880, 0x5880, 0x40); }, 0xFFFFFFFF,
         "read chip ret =0xffffffff", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "good chip");
        calvane_model_reset();
        calvane_model_good_chip();
        g_diag.clear();
        c.arrange();
        EXPECT_EQ(Kv6409_I2cRwCheck(0), c.result);
        if (c.message) {
            EXPECT_TRUE(diag_has(c.message));
        }
        EXPECT_EQ(touched(CLK_CHIP_SCRATCH_REG), c.scratch_tested);
    }

    // through the pre-adaptation a PCIe board stops after a failed check
    calvane_model_reset();
    calvane_model_good_chip();
    calvane_model_set_behaviour(0x5880, CALVANE_CHANGES, 1, 0x55AAAA54);
    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_TRUE(said("first RegCheck, Ret=1"));
    EXPECT_TRUE(said("RegCheck ret:0x1!"));
    EXPECT_FALSE(touched(CLK_DIE_ID_CMD_REG));
}

TEST_F(PreAdpTest, SspiCheckFailsOnAFailingTenthPass)
{
    sspi_board();
    // Over SSPI the check makes ten passes. The bus init also switches the read interface to the
    // SPI reader.
    EXPECT_EQ(KV6409_RegCheck(0), 0u) << "ten good passes";
    EXPECT_TRUE(diag_has("SspiBusInit ret 0x0"));
    EXPECT_EQ(g_kv6409V2RwIntf.read, Kv6409_ReadChipBySpi);

    // the version register reads 0 from its tenth read on
    calvane_model_reset();   // a fresh frame record
    calvane_model_good_chip();
    calvane_model_set_behaviour(0x110, CALVANE_CHANGES, 9, 0);
    g_diag.clear();
    EXPECT_EQ(Kv6409_SspiRwCheck(0), 1u);
    EXPECT_TRUE(diag_has("CheckVersionRegs device id:0x64091c3a, device ver:0x0"));
    // Each pass writes the scratch register twice. 18 writes prove that nine passes completed
    // before the tenth failed on its version read.
    u32 scratch_writes = 0;
    for (const auto &w : sspi_writes(0x02))
        scratch_writes += w.first == CLK_CHIP_SCRATCH_REG;
    EXPECT_EQ(scratch_writes, 2u * 9) << "nine whole passes before";

    // With 10 the change comes at the eleventh read, after the last pass, so the check succeeds.
    calvane_model_set_behaviour(0x110, CALVANE_CHANGES, 10, 0);
    EXPECT_EQ(Kv6409_SspiRwCheck(0), 0u);
}

// An SSPI board whose check fails recovers. The memory-init pairs and the SCPLL0 values go out in
// configuration space, SCPLL0 locks on its third try, the die id is read over SSPI, and the SSPI
// list is written before the before-init list.
TEST_F(PreAdpTest, SspiBoardRecoversThenCarriesOn)
{
    sspi_board();
    // A count of 0 makes the version register read 0 from its first read, so the check fails at
    // once.
    calvane_model_set_behaviour(0x110, CALVANE_CHANGES, 0, 0);   // check fails
    ferrox_env_set("ENV_CL09_2_VER", "1");
    ParamFileBuilder f = param_file();
    // memory init pairs 2 and 3, SCPLL0, an SSPI list and a before-init list
    f.u32_at(8, 1).u32_at(20, 0x300).u32_at(24, 0x304).u32_at(40, 0x33).u32_at(44, 0x44);
    // Offsets 116, 120 and 124 are expected below at configuration addresses 0x110, 0x120 and
    // 0x170.
    f.u32_at(112, 1).u32_at(116, 0x3F).u32_at(120, 5).u32_at(124, 6);
    f.u32_at(44324, 1).u32_at(44408, 2);
    f.u32_at(44368, 0x180).u32_at(44328, 0xA1).u32_at(44372, 0x184).u32_at(44332, 0xA2);
    f.u32_at(43516, 1).u32_at(44320, 1).u32_at(43520, 0x7000).u32_at(43920, 0x5A);
    f.write(CLK_PREFILE_V2);

    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_TRUE(said("RegCheck ret:0x1!"));
    EXPECT_TRUE(said("Scpll0 lock! tryTimes:3"));
    // Configuration mode is turned off again after the recovery and the lists, so ordinary
    // accesses follow.
    EXPECT_EQ(g_kv6409SspiCmd, 0u) << "configuration mode off again";
    // the recovery's writes in the configuration space
    EXPECT_EQ(calvane_model_cfg_peek(0x300), 0x33u);
    EXPECT_EQ(calvane_model_cfg_peek(0x304), 0x44u);
    EXPECT_EQ(calvane_model_cfg_peek(0x120), 5u);
    EXPECT_EQ(calvane_model_cfg_peek(0x110), 0x3Fu);
    EXPECT_EQ(calvane_model_cfg_peek(0x170), 6u);
    EXPECT_EQ(calvane_model_cfg_peek(0x150), 1u);
    // the die id over SSPI, the SSPI list first, then the before-init list
    EXPECT_EQ(pre().chipVersion, 2u);
    EXPECT_EQ(calvane_model_cfg_peek(0x180), 0xA1u);
    EXPECT_EQ(calvane_model_cfg_peek(0x184), 0xA2u);
    EXPECT_EQ(calvane_model_peek32(0x7000), 0x5Au);
    EXPECT_TRUE(said("sspiCfgdata Addr[0x180]:[0xa1]!"));
    EXPECT_EQ(g_stKv6409V2FpgenData.msFpAlign, 9u);
}

// With no SPI in the HAL every step fails and is logged. The version falls back to 1, the run
// still returns 0 and nothing goes over I2C.
TEST_F(PreAdpTest, SspiBoardWithoutSpiGoesOnWithVersionOne)
{
    // this board's HAL has no SPI: every SSPI access fails
    g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_SSPI;
    ferrox_env_set("ENV_CL09_2_VER", "1");
    param_file().u32_at(112, 1).write(CLK_PREFILE_V2);
    EXPECT_EQ(DrvKv6409_V2PreAdp(0, 1), 0u);
    EXPECT_TRUE(said("spi_init ret:0xffffffff!"));
    EXPECT_TRUE(said("InitScpll0  ret:0xffffffff!"));
    EXPECT_TRUE(said("PreInitSspi ret:0xffffffff!"));
    EXPECT_TRUE(said("GetDieId ret:0xffffffff"));
    EXPECT_EQ(pre().chipVersion, 1u);
    EXPECT_EQ(g_kv6409SspiCmd, 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u) << "nothing reached the chip over I2C";
}

// ---- register lists ----
struct ListCase {
    const char *name;
    // Byte offsets in the record of the list's enable word, first address, first value and count.
    size_t enable_at, addr_at, value_at, count_at;
    // The largest count the list accepts. Tests use room + 1 to provoke the refusal.
    u32 room;
    // Calls the function that writes this list.
    std::function<u32()> run;
    bool cfg_space;     // written in the SSPI configuration space
    bool gives_result;  // the reserved delays examine no result
    // The messages expected for a refused count, for an entry and at the end of a good run.
    const char *invalid, *entry, *end;
};

// For each list, enable values 0 and 2 both write nothing and still return 0. Enable 1 writes all
// three entries in order. A count of room + 1 is refused with its message and no writes, with
// CLK_ERR_PARA except for the reserved delays, which return 0.
TEST_F(PreAdpTest, ListsWriteInOrderAndRefuseWhatDoesNotFit)
{
    const ListCase cases[] = {
        {"before init", 43516, 43520, 43920, 44320, 100, [] { return Kv6409_InitReg(0, &pre()); },
         false, true, "sspiCfgdataLen invaild: 0x65!", "reg Addr[0x7004]:[0x2]!",
         "sspiCfgdata, len:0x3, ret:0x0!"},
        {"sspi cfg", 44324, 44368, 44328, 44408, 10, [] { return Kv6409_InitSspiCfg(0, &pre()); },
         true, true, "sspiCfgdataLen invaild: 0xb!", "sspiCfgdata Addr[0x7004]:[0x2]!",
         "sspiCfgdata, len:0x3, ret:0x0!"},
        {"after init", 44412, 44416, 44816, 45216, 100, [] { return Kv6409_ResvAfterInit(0); },
         false, true, "after InitData len invaild: 0x65!", "after InitData Addr[0x7004]:[0x2]!",
         "after InitData, len:0x3, ret:0x0!"},
        {"resv dly", 15816, 15872, 15936, 16000, 16, [] { return Kv6409_ResvDelaySet(0); }, false,
         false, "resv dly len invaild: 0x11!", "resv dly Addr[0x7004]:[0x2]!",
         "resv dly end, len:0x3!"},
        {"mem step4", 45472, 45476, 46076, 46676, 150, [] { return Kv6409_MemPreStep4(0); }, false,
         true, "MemPreStep2 len invaild: 0x97!", "MemPreStep2 Addr[0x7004]:[0x2]!",
         "MemPreStep4 end, len:0x3, ret:0x0!"},
    };
    const std::vector<Write> list = {{0x7000, 1}, {0x7004, 2}, {0x7000, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&pre(), 0, sizeof(pre()));
        calvane_model_reset();
        calvane_model_good_chip();
        // An earlier SSPI case switched the read/write interface, so each case puts I2C back.
        g_kv6409V2RwIntf = {clk_i2c_read, clk_i2c_write};
        g_clkChipBusIntfInfo[0].accessType = c.cfg_space ? CLK_ACCESS_SSPI : CLK_ACCESS_PCIE;
        // The SSPI case needs an initialised bus; its first frame is that init's own word.
        if (c.cfg_space) {
            install_sspi_peer();
            ASSERT_EQ(Kv6409_ChipSspiBusInit(0), 0u);
        }
        const auto written = [&] {
            if (!c.cfg_space)
                return chip_writes();
            auto w = sspi_writes(0x82);
            w.erase(w.begin());   // the bus init's own reset word
            return w;
        };
        for (u32 i = 0; i < 3; ++i) {
            put(c.addr_at + 4 * i, list[i].first);
            put(c.value_at + 4 * i, list[i].second);
        }
        // Count 3 with the entries above; the enable word is varied next.
        put(c.count_at, 3);

        for (u32 enable : {0u, 2u}) {
            put(c.enable_at, enable);
            EXPECT_EQ(c.run(), 0u);
            EXPECT_TRUE(written().empty()) << "enable " << enable;
        }

        put(c.enable_at, 1);
        g_diag.clear();
        EXPECT_EQ(c.run(), 0u);
        EXPECT_EQ(written(), list);
        EXPECT_TRUE(diag_has(c.entry));
        EXPECT_TRUE(diag_has(c.end));
        EXPECT_EQ(g_kv6409SspiCmd, 0u);

        // a count beyond the room: the message, and nothing of the list
        calvane_model_log_clear();
        // For example, the before-init room of 100 gives a count of 101, logged as 0x65.
        put(c.count_at, c.room + 1);
        g_diag.clear();
        EXPECT_EQ(c.run(), c.gives_result ? CLK_ERR_PARA : 0u);
        EXPECT_TRUE(diag_has(c.invalid));
        EXPECT_FALSE(diag_has(c.end));
        EXPECT_EQ(written(), c.cfg_space ? list : std::vector<Write>{}) << "only the earlier run";
        EXPECT_EQ(g_kv6409SspiCmd, 0u);
    }

    // an SSPI list on a PCIe board is not written
    g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_PCIE;
    put(44324, 1);
    put(44408, 3);
    calvane_model_log_clear();
    EXPECT_EQ(Kv6409_InitSspiCfg(0, &pre()), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    EXPECT_EQ(Kv6409_InitReg(0, nullptr), CLK_ERR_NULL);
}

// The second of three writes fails with 0x40. The third is still made, the run returns the failing
// code and the end message shows it.
TEST_F(PreAdpTest, ListWriteFailuresAreCollectedNotStopping)
{
    pre().afterInitEnable = 1;
    pre().afterInitCount = 3;
    for (u32 i = 0; i < 3; ++i) {
        pre().afterInitAddr[i] = 0x7000 + 4 * i;
        pre().afterInitValue[i] = i + 1;
    }
    calvane_model_fail_nth(2, 0x40);
    EXPECT_EQ(Kv6409_ResvAfterInit(0), 0x40u);
    EXPECT_TRUE(diag_has("after InitData, len:0x3, ret:0x40!"));
    // The record holds only the writes that went through, so 0x7004 is missing.
    EXPECT_EQ(chip_writes(), (std::vector<Write>{{0x7000, 1}, {0x7008, 3}}));
}

// ---- memory pre-init ----
TEST_F(PreAdpTest, MemoryStep2SendsItsCommandWords)
{
    // Thirty-two command words, each written to 0xA14.
    const std::vector<u32> words = {
        0,          0x88000000, 0x40000000, 0xA0000000, 0x40000000, 0xA8400000, 0x40000000,
        0xBF800000, 0x40000000, 0xA4400000, 0x40000000, 0xBFC00000, 0x40000000, 0xA3C00000,
        0x40000000, 0xA0108000, 0x40000000, 0xA8020000, 0x40000000, 0xA0088000, 0x40000000,
        0xA8100000, 0x40000000, 0xA0078000, 0x40000000, 0xA0100000, 0x45100000, 0xA0045145,
        // then the two checked commands and the closing pair
        0x40000000, 0xA0100000, 0x40000000, 0x90000000,
    };
    // Starting 0xA10 at 9 makes the strobe values fixed: raising bit 2 gives 0xD and lowering it
    // gives 9 again.
    calvane_model_poke32(0xA10, 0x9);
    EXPECT_EQ(Kv6409_MemPreStep2(0), 0u);

    std::vector<calvane_access> w;
    for (const auto &a : accesses())
        if (a.write)
            w.push_back(a);
    // Three writes per word: the word, strobe up and strobe down, so 96 in all.
    ASSERT_EQ(w.size(), 3 * words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[3 * i].addr, 0xA14u);
        EXPECT_EQ(w[3 * i].value, words[i]);
        // the strobe, bit 2 of 0xA10, raised and lowered, the rest kept
        EXPECT_EQ(w[3 * i + 1].addr, 0xA10u);
        EXPECT_EQ(w[3 * i + 1].value, 0xDu);
        EXPECT_EQ(w[3 * i + 2].value, 0x9u);
        // At least 10 µs (10000 ns) pass between writing a word and raising its strobe.
        EXPECT_GE(w[3 * i + 1].ns - w[3 * i].ns, 10000u);
    }
    // At least 9.9 ms pass between the end of word 27's strobe and word 28.
    EXPECT_GE(w[3 * 28].ns - w[3 * 27 + 2].ns, 9900000u) << "the wait before the checks";
    EXPECT_TRUE(diag_has("MemPreStep2 end, ret:0x0!"));

    // a check that reads back what it expects counts 1 (logged only)
    calvane_model_log_clear();
    // 0xA14 is made read-only with a fixed value, so every readback returns 0x42850A14.
    calvane_model_set_behaviour(0xA14, CALVANE_READ_ONLY, 0, 0);
    calvane_model_poke32(0xA14, 0x42850A14);
    g_diag.clear();
    EXPECT_EQ(Kv6409_MemPreCpuCheck(0, 0x42850A14, 0xC2850A14), 1u);
    // A pair whose readback differs gives 0. With this register, step 2 as a whole returns 1.
    EXPECT_EQ(Kv6409_MemPreCpuCheck(0, 0x40000005, 0xC0000005), 0u);
    EXPECT_EQ(Kv6409_MemPreStep2(0), 1u);
    EXPECT_TRUE(diag_has("MemPreStep2 end, ret:0x1!"));

    // a strobe that cannot be read is not written
    calvane_model_log_clear();
    // Reading 0xA10 fails with 0x40, so the strobe's read-modify-write stops before it writes. The
    // word at 0xA14 has already gone out.
    calvane_model_fail_range(0xA10, 0xA10, 0x40);
    EXPECT_EQ(Kv6409_MemPreCpuWrite(0, 5), 0x40u);
    EXPECT_TRUE(diag_has("WriteField, ret:0x40."));
    EXPECT_EQ(chip_writes(), (std::vector<Write>{{0xA14, 5}})) << "no strobe";
}

TEST_F(PreAdpTest, MemoryPreInitFromTheDefaults)
{
    // The defaults fill the record with a nine-entry step 1, step 2's command words and a
    // one-entry step 3, and leave step 4 off.
    Kv6409_SetV2MemInnerPara();
    EXPECT_EQ(Kv6409_MemPreInit(0), 0u);
    const auto w = chip_writes();
    const std::vector<Write> step1 = {{0x3018, 0x1F}, {0x3010, 7}, {0x3014, 0}, {0xA38, 1},
                                      {0xA10, 8},     {0xA10, 0xA}, {0xA10, 0xB}, {0xA1C, 0},
                                      {0x100064, 0x200}};
    // 9 step-1 writes, plus 32 words times 3 writes for step 2, plus 1 step-3 write, makes 106.
    ASSERT_EQ(w.size(), step1.size() + 3 * 32 + 1);
    EXPECT_EQ(std::vector<Write>(w.begin(), w.begin() + 9), step1);
    EXPECT_EQ(w[9], Write(0xA14, 0)) << "step 2 follows";
    EXPECT_EQ(w.back(), Write(0xA10, 0)) << "step 3 ends it";
    EXPECT_TRUE(diag_has("MemPreStep1 end, len:0x9, ret:0x0!"));
    EXPECT_TRUE(diag_has("MemPreStep3 Addr[0xa10]:[0x0]!"));
    EXPECT_TRUE(diag_has("Step1 len:0x1, ret:0x0!"));
    EXPECT_FALSE(diag_has("MemPreStep4 end, len:0x0, ret:0x0!")) << "step 4 is off";

    // steps 1-3 off: nothing, not even the command sequence
    calvane_model_log_clear();
    // With enable 0, steps 1 to 3 are all skipped.
    pre().memPreInit.enable = 0;
    EXPECT_EQ(Kv6409_MemPreInit(0), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);

    // a step-1 list beyond its room is refused; steps 2 and 3 still run
    pre().memPreInit.enable = 1;
    // 16 is one past step 1's room of 15. Step 1 is refused, but step 2's first word still goes
    // out and the error is returned.
    pre().memPreInit.step1Count = 16;
    calvane_model_log_clear();
    g_diag.clear();
    EXPECT_EQ(Kv6409_MemPreInit(0), CLK_ERR_PARA);
    EXPECT_TRUE(diag_has("MemPreStep1 len invaild: 0x10!"));
    EXPECT_EQ(chip_writes().front(), Write(0xA14, 0));
}

}  // namespace
}  // namespace ticora_test
