// pyrmo run whole on the simulated board: the reset-cause decision over the
// kernel command line, the boot environment, the board's registers and the
// FPGA's state, and the load, reset sequence and checks that follow it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <program_run.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/fpga.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

// Both are fixed files under /tmp that each test rewrites: kBoardFile is the description
// run_on_board hands the simulator, and kBitstream is the sixth argument of normal_args.
constexpr const char *kBoardFile = "/tmp/pyrmo.board";
constexpr const char *kBitstream = "/tmp/fpga.bin";
// Device types as set_reg16, set_reg32 and the register log use them; kPhys addresses the 32-bit
// physical words below.
constexpr unsigned kCpld = 0, kFpga = 1, kPhys = 2;
// In the decision table a reset cause of 6 stands for no watchdog and 2 for a watchdog reset, and
// only the watchdog rows change their outcome.
constexpr uint32_t kResetCause = 0xF6013110;
// Bit 0x40 of this word is the hard-reset request, set exactly when pyrmo exits 255; tests clear
// or preset the word so only the run's own write shows.
constexpr uint32_t kNpMode = 0xF6013100;

using Result = varda::test::ProgramRun;

// Writes the board: the 200 MHz timer, SPI bus 0 with the FPGA's
// configuration port on chip select 1, the GPIOs wired to the FPGA.
void write_board(bool fpga_loaded)
{
    // Rewritten on every call, so the last call before a run decides whether the GPIO node reports
    // the FPGA as loaded.
    std::ofstream file(kBoardFile);
    file << "counter timer64-v2 0xF0110000 freq=200000000\n"
         << "node /dev/vexo_spi0 vexo-spi bus=0 fpga_cs=1\n"
         << "node /dev/vexo_gpio0 vexo-gpio fpga=1" << (fpga_loaded ? " fpga_loaded=1" : "") << "\n";
}

// Drops cut bytes from the end of the encoded stream, clamped to its length by std::min, so a cut
// of 40 leaves a stream 40 bytes short.
void write_bitstream(bool lsb_first, std::size_t cut = 0)
{
    // lsb_first picks the bit order fpga_bitstream encodes in; it must match the byte-order
    // argument for the load to pass, as ByteOrderZeroSendsLeastSignificantBitFirst shows.
    const std::vector<uint8_t> payload(3000, 0x3C);
    std::vector<uint8_t> stream = varda::sim::fpga_bitstream(payload, lsb_first);
    stream.resize(stream.size() - std::min(cut, stream.size()));
    std::ofstream(kBitstream, std::ios::binary).write(reinterpret_cast<const char *>(stream.data()),
                                                      static_cast<std::streamsize>(stream.size()));
}

// The Result carries the exit status and the captured output that the tests match text against.
Result run_pyrmo(const std::vector<std::string> &args)
{
    return varda::test::run_on_board(VARDASIM_LIB, kBoardFile, PYRMO_EXE, args);
}

// The arguments of a normal start: cs 1, byte order 1 (most significant bit
// first), SPI mode 0, 10 MHz, 8 bits, the bitstream.
std::vector<std::string> normal_args() { return {"1", "1", "0", "10000000", "8", kBitstream}; }

std::string saved(const char *name) { return dranta_sim::saved_env(name).value_or("<none>"); }

// Scans every access logged since the last clear_reg_log, skipping reads.
bool written(unsigned dev_type, uint32_t reg)
{
    const auto log = dranta_sim::reg_log();
    return std::any_of(log.begin(), log.end(), [=](const auto &a) {
        return a.write && a.dev_type == dev_type && a.reg == reg;
    });
}
bool cpld_written(uint32_t reg) { return written(kCpld, reg); }
bool fpga_written(uint32_t reg) { return written(kFpga, reg); }

// Keeps log order, so ElementsAre checks the exact write sequence, repeats included.
std::vector<uint32_t> cpld_writes_to(uint32_t reg)
{
    std::vector<uint32_t> values;
    for (const auto &a : dranta_sim::reg_log())
        if (a.write && a.dev_type == kCpld && a.reg == reg)
            values.push_back(a.value);
    return values;
}

// A load is recognised by its "file length" line; runs that skip the load never print it.
bool loaded(const Result &r) { return r.out.find("file length") != std::string::npos; }

class Pyrmo : public testing::Test {
protected:
    // Tests also call this between cases to restore the baseline; it leaves the command line
    // alone, so each test and case sets its own.
    void SetUp() override
    {
        write_board(false);
        write_bitstream(false);
        dranta_sim::set_board_type(0x100);
        // With "complement" the handshake passes; "once" and "never" end the run with status 2.
        dranta_sim::set_fpga_answer("complement");
        dranta_sim::clear_reg_log();
        // A board after a soft reset that kept its FPGA: dip byte 'y', no
        // watchdog, the soft-reset flags in place.
        dranta_sim::set_reg16(kCpld, 8, 0x79);
        // The soft path reads the dip byte at register 8 and the bd_soft path at 0x1E; both hold
        // 'y', so either path passes by default.
        dranta_sim::set_reg16(kCpld, 0x1E, 0x79);
        dranta_sim::set_reg32(kPhys, kResetCause, 6);
        // Each key goes into both the live and the saved environment, and case overrides below do
        // the same.
        for (auto [name, value] : {std::pair{"hard_reset_init_flag", "1"}, {"board_reset_mode", "0"},
                                   {"package_set_flag", "0"}, {"start_from_cfg", "0"}, {"check_pmfs_err", "0"}}) {
            dranta_sim::set_env(name, value);
            dranta_sim::set_saved_env(name, value);
        }
    }
};

// In each row a soft check that passes exits 0 with no load and saves mode "0" and hard flag "1".
// A failed check saves its own mode and hard flag "0", then loads; on the soft path a dip byte
// other than 'y' or an unloaded FPGA exits 255 instead. For example, "123" is too long for
// board_reset_mode, so that row saves mode "7" and loads. On bd_soft a watchdog reset counts only
// on board 0x1906, which saves "11".
TEST_F(Pyrmo, SoftResetDecisionTable)
{
    struct Case {
        const char *what;
        const char *reset_func;  // nullptr: no key
        bool fpga_loaded;
        std::vector<std::pair<const char *, const char *>> env;
        // CPLD register and value pairs written after SetUp, replacing its defaults.
        std::vector<std::pair<uint32_t, uint16_t>> cpld;
        uint32_t reset_cause;
        int board;
        int status;
        bool load;
        const char *mode;        // board_reset_mode saved afterwards
        const char *hard_flag;   // hard_reset_init_flag saved afterwards
    };
    const Case cases[] = {
        {"soft, every check passes", "soft", true, {}, {}, 6, 0x100, 0, false, "0", "1"},
        {"soft, mode too long", "soft", true, {{"board_reset_mode", "123"}}, {}, 6, 0x100, 0, true, "7", "0"},
        {"soft, hard flag missing", "soft", true, {{"hard_reset_init_flag", ""}}, {}, 6, 0x100, 0, true, "5", "0"},
        {"soft, package set", "soft", true, {{"package_set_flag", "1"}}, {}, 6, 0x100, 0, true, "9", "0"},
        {"soft, start from cfg", "soft", true, {{"start_from_cfg", "1"}}, {}, 6, 0x100, 0, true, "10", "0"},
        {"soft, watchdog reset", "soft", true, {}, {}, 2, 0x100, 0, true, "6", "0"},
        {"soft, dip not y", "soft", true, {}, {{8, 0x78}}, 6, 0x100, 255, false, "1", "0"},
        {"soft, FPGA not done", "soft", false, {}, {}, 6, 0x100, 255, false, "2", "0"},
        {"bd_soft, every check passes", "bd_soft", true, {}, {}, 6, 0x100, 0, false, "0", "1"},
        {"bd_soft, dip not y", "bd_soft", true, {}, {{0x1E, 0x12}}, 6, 0x100, 0, true, "1", "0"},
        {"bd_soft, pmfs error", "bd_soft", true, {{"check_pmfs_err", "3"}}, {}, 6, 0x100, 0, true, "9", "0"},
        {"bd_soft, CPU watchdog on 0x1906", "bd_soft", true, {}, {}, 2, 0x1906, 0, true, "11", "0"},
        {"bd_soft, watchdog elsewhere", "bd_soft", true, {}, {}, 2, 0x100, 0, false, "0", "1"},
        {"no reset_func", nullptr, false, {{"board_reset_mode", "3"}}, {}, 6, 0x100, 0, true, "3", "1"},
        {"other reset_func", "none", false, {}, {}, 6, 0x100, 0, true, "0", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Restores env, registers, board type and the register log, so nothing from one case
        // reaches the next.
        SetUp();
        write_board(c.fpga_loaded);
        dranta_sim::set_cmdline(c.reset_func ? std::string("console=ttyS0 reset_func=") + c.reset_func
                                             : std::string("console=ttyS0"));
        dranta_sim::set_board_type(c.board);
        dranta_sim::set_reg32(kPhys, kResetCause, c.reset_cause);
        // Cleared so the hard-reset check below sees only this run's write.
        dranta_sim::set_reg32(kPhys, kNpMode, 0);
        for (auto [name, value] : c.env) {
            dranta_sim::set_env(name, value);
            dranta_sim::set_saved_env(name, value);
        }
        for (auto [reg, value] : c.cpld)
            dranta_sim::set_reg16(kCpld, reg, value);
        // A load must clear the FPGA first, which a loaded FPGA survives.
        const Result r = run_pyrmo(normal_args());
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(loaded(r), c.load) << r.out;
        EXPECT_EQ(saved("board_reset_mode"), c.mode);
        EXPECT_EQ(saved("hard_reset_init_flag"), c.hard_flag);
        // Only a load that ran to its end prints the check line.
        if (c.load && c.status == 0) {
            EXPECT_THAT(r.out, HasSubstr("Check FPGA success! \r\n"));
        }
        const bool hard_reset_asked = (dranta_sim::reg32(kPhys, kNpMode) & 0x40) != 0;
        EXPECT_EQ(hard_reset_asked, c.status == 255) << "the hard reset goes with the failed soft check";
    }
}

// A pmfs error flag on a bd_soft run is removed from the saved environment rather than reset to
// "0": saved_env returns nullopt.
TEST_F(Pyrmo, PmfsFlagIsRemovedOnTheBoardSoftPath)
{
    dranta_sim::set_cmdline("reset_func=bd_soft");
    dranta_sim::set_env("check_pmfs_err", "1");
    dranta_sim::set_saved_env("check_pmfs_err", "1");
    write_board(true);
    EXPECT_EQ(run_pyrmo(normal_args()).status, 0);
    EXPECT_EQ(dranta_sim::saved_env("check_pmfs_err"), std::nullopt);
}

TEST_F(Pyrmo, ArgumentsAreCheckedOnlyWhenALoadIsNeeded)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *text;
    };
    auto with = [](std::size_t i, const char *value) {
        std::vector<std::string> a = normal_args();
        a[i] = value;
        return a;
    };
    // Without reset_func pyrmo always loads, so every argument is checked. A cs of "3x" and a
    // frequency of "0x989680", which is 10000000, are accepted. Five arguments, cs 9, byte order
    // 2, SPI mode 4 and a 128-character path each exit 255 with their own text.
    const Case cases[] = {
        {{"1", "1", "0", "10000000", "8"}, 255, "Usage:"},
        {with(0, "9"), 255, "error cs\n"},
        {with(0, "3x"), 0, "Check FPGA success! \r\n"},
        {with(1, "2"), 255, "error byte_order\n"},
        {with(2, "4"), 255, "error spi_mode\n"},
        {with(5, std::string(128, 'f').c_str()), 255, "strlen(argv[6]) err\n"},
        {with(3, "0x989680"), 0, "Check FPGA success! \r\n"},
    };
    dranta_sim::set_cmdline("console=ttyS0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
        const Result r = run_pyrmo(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.out, HasSubstr(c.text));
    }

    // A soft reset that needs no load looks at the number of arguments only.
    dranta_sim::set_cmdline("reset_func=soft");
    // With the FPGA loaded and every soft check passing by default, no load is needed, so cs 9
    // goes unchecked.
    write_board(true);
    const Result r = run_pyrmo(with(0, "9"));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, Not(HasSubstr("error cs")));
}

TEST_F(Pyrmo, ByteOrderZeroSendsLeastSignificantBitFirst)
{
    dranta_sim::set_cmdline("console=ttyS0");
    write_bitstream(true);
    std::vector<std::string> args = normal_args();
    args[1] = "0";
    EXPECT_EQ(run_pyrmo(args).status, 0);
    // The same file sent most significant bit first is no bitstream.
    EXPECT_EQ(run_pyrmo(normal_args()).status, 1);
}

TEST_F(Pyrmo, ThreeFailedLoadsEndWithoutTouchingTheResetLines)
{
    varda::sim::SyslogCapture log;
    ASSERT_TRUE(log.ok());
    dranta_sim::set_cmdline("console=ttyS0");
    // The first cut is clamped to the stream's length and the second drops the last 40 bytes. Both
    // fail three load attempts with status 1.
    for (const std::size_t cut : {std::size_t{0} + 1000000, std::size_t{40}}) {
        SCOPED_TRACE(cut);
        write_bitstream(false, cut);  // empty file, then a stream cut short
        const Result r = run_pyrmo(normal_args());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_THAT(r.out, HasSubstr("load_fpga fail times 3,ret="));
        // 0xB4 is the register a successful bd_soft load writes 0 then 1, as ResetSequenceByBoard
        // shows.
        EXPECT_FALSE(cpld_written(0xB4));
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().tag, "pyrmo");
    // The low three bits of a syslog priority are its severity, and 3 is LOG_ERR.
    EXPECT_EQ(lines.front().priority % 8, 3);
    EXPECT_THAT(log.texts(), testing::Contains("bsp_err: pyrmo=> load_fpga:mmap file failed\n"));
    EXPECT_THAT(log.texts(), testing::Contains("bsp_err: pyrmo=> load_fpga fail times 3,ret=-2\r\n"));
}

// A register that cannot be read is never written back: its other bits
// would be lost.  A logic result that cannot be read is no passed check.
TEST_F(Pyrmo, FailedRegisterReadsAreNotWrittenBack)
{
    dranta_sim::set_cmdline("console=ttyS0");
    dranta_sim::set_board_type(0x713);
    // Board 0x713 has the logic check and drives bit 2 of CPLD register 0x10A in its reset
    // sequence.
    dranta_sim::set_reg16(kCpld, 0x10A, 0x1F);
    // With every 16-bit read failing the run ends with status 3, the same status as a set logic
    // bit on this board.
    dranta_sim::fail("bsp_reg16_read");
    Result r = run_pyrmo(normal_args());
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_FALSE(cpld_written(0x10A));
    dranta_sim::clear_failures();

    // The failed soft check asks for the hard reset with a read-modify-write
    // of the system controller's word.
    SetUp();
    dranta_sim::set_cmdline("reset_func=soft");
    // 0x78 is not 'y', so the soft check fails and pyrmo must ask for the hard reset before
    // exiting 255.
    dranta_sim::set_reg16(kCpld, 8, 0x78);
    dranta_sim::set_reg32(kPhys, kNpMode, 0x5);
    dranta_sim::fail("bsp_reg32_read");
    r = run_pyrmo(normal_args());
    dranta_sim::clear_failures();
    EXPECT_EQ(r.status, 255) << r.out;
    // The 32-bit read fails, so the preset 0x5 stays and the output reports the write as failed
    // with 0xffffffff.
    EXPECT_EQ(dranta_sim::reg32(kPhys, kNpMode), 0x5u);
    EXPECT_THAT(r.out, HasSubstr("bsp_reg32_write fail(0xffffffff)! \r\n"));
}

// Handshake answers other than "complement" end with status 2. Register 0x2E0 is checked only on
// board 0x713, where a set bit ends with status 3.
TEST_F(Pyrmo, HandshakeAndLogicChecks)
{
    struct Case {
        const char *what;
        const char *answer;
        int board;
        uint16_t logic;
        int status;
    };
    const Case cases[] = {
        {"answers", "complement", 0x100, 0, 0},
        {"answers once", "once", 0x100, 0, 2},
        {"never answers", "never", 0x100, 0, 2},
        {"logic bit set on its board", "complement", 0x713, 1, 3},
        {"logic bit clear on its board", "complement", 0x713, 0, 0},
        {"logic bit set elsewhere", "complement", 0x100, 1, 0},
    };
    dranta_sim::set_cmdline("console=ttyS0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dranta_sim::set_fpga_answer(c.answer);
        dranta_sim::set_board_type(c.board);
        // No SetUp runs between these cases, so answer, board and logic register are set each time
        // rather than inherited.
        dranta_sim::set_reg16(kCpld, 0x2E0, c.logic);
        const Result r = run_pyrmo(normal_args());
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

TEST_F(Pyrmo, ResetSequenceByBoard)
{
    // A board without the logic check: the reset register, and on the
    // bd_soft path the CPLD sequence with its test register 2.
    dranta_sim::set_cmdline("reset_func=bd_soft");
    // The bd_soft dip check fails here, and on bd_soft that leads to a load rather than an exit.
    dranta_sim::set_reg16(kCpld, 0x1E, 0);  // not a soft reset: load
    Result r = run_pyrmo(normal_args());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(cpld_writes_to(0xB4), testing::ElementsAre(0u, 1u));
    // 0x66 takes 0xAA and 0x55 twice in that order, 0x74 takes 0x55 then 0, and the FPGA's
    // register 2 is written.
    EXPECT_THAT(cpld_writes_to(0x66), testing::ElementsAre(0xAAu, 0x55u, 0xAAu, 0x55u));
    EXPECT_THAT(cpld_writes_to(0x74), testing::ElementsAre(0x55u, 0u));
    EXPECT_TRUE(fpga_written(2));

    // Board 0x713: 0xB4 untouched, bit 2 of 0x10A cleared then set.
    SetUp();
    dranta_sim::set_cmdline("console=ttyS0");
    dranta_sim::set_board_type(0x713);
    dranta_sim::set_reg16(kCpld, 0x10A, 0x1F);
    r = run_pyrmo(normal_args());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(cpld_written(0xB4));
    // 0x1F with bit 2 cleared is 0x1B, and 0x1F is then written back.
    EXPECT_THAT(cpld_writes_to(0x10A), testing::ElementsAre(0x1Bu, 0x1Fu));
}

TEST_F(Pyrmo, LpuBoardWithVariantUsesItsTestRegisterAndReleaseBits)
{
    dranta_sim::set_cmdline("reset_func=bd_soft");
    // With board 0x200 and the seventh argument "ohp", register 0x3C takes the place of 0x66 and
    // FPGA register 0x200018 that of register 2.
    dranta_sim::set_board_type(0x200, true, false);
    dranta_sim::set_reg16(kCpld, 0x1E, 0);
    dranta_sim::set_reg16(kCpld, 0x5C, 0x80);
    std::vector<std::string> args = normal_args();
    args.push_back("ohp");
    const Result r = run_pyrmo(args);
    EXPECT_EQ(r.status, 0) << r.out;
    // 0x5C starts at 0x80 and receives 0, then 0x41.
    EXPECT_THAT(cpld_writes_to(0x5C), testing::ElementsAre(0u, 0x41u));
    EXPECT_THAT(cpld_writes_to(0x3C), testing::ElementsAre(0x5A5Au, 0u, 0x5A5Au, 0u));
    EXPECT_TRUE(fpga_written(0x200018));
}

}  // namespace
