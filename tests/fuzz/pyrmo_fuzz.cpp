// pyrmo's run in process on the simulated board, from the kernel command
// line's reset_func, the boot environment's flags, the board's words and
// registers, the FPGA's state and the program's arguments.
//
// The oracle is the loader's decision table: reset_func "soft" or "bd_soft"
// (any other value, one too long for its 127 bytes, or none: a load with
// the environment untouched); on the soft path the environment checks in
// their order (hard_reset_init_flag not "1" -> "5", board_reset_mode empty
// or longer than 2 -> "7", package_set_flag "1" -> "9" and the flag "0",
// start_from_cfg "1" -> "10"), then the watchdog ("6": cause bits not 6 or
// the reset-type bit set), then the FPGA checks (dip byte of CPLD register 8
// -> "1", done pin -> "2", test register -> "3": the hard reset requested,
// status -1, no load); on the bd_soft path dip byte of register 0x1E, done
// pin, test register, hard flag, the CPU watchdog on board 0x1906 ("11"),
// check_pmfs_err "3" ("9"), and check_pmfs_err removed.  A kept FPGA gives
// board_reset_mode "0", status 0 and nothing loaded; every way to a load
// sets hard_reset_init_flag "0" first (not without reset_func).  A load
// refuses bad arguments with their line and status -1 before any device is
// made; a load that runs makes SPI device 0 and ends with 0, 0xA001, 0xA002
// or 0xA003.  Fewer than six arguments print the usage line and touch
// nothing.
//
// Input: reset_func kind (1 byte), its text (sized), five environment
// values (1 byte kind each, sized text when raw), board (1 byte kind,
// 2 bytes type, 1 byte LPU bits), CPLD registers 8 and 0x1E (2 bytes each),
// reset cause (1 byte: bits 0-2 cause, bit 3 reset-type bit), FPGA (1 byte:
// bit 0 kept its design, bit 1 its test register answers), the argument
// count (1 byte) and the arguments (1 byte kind each, sized text when raw).
#include <dranta.h>
#include <pyrmo.h>
#include <varda/spi.h>
#include <varda/clock.h>

#include <varda_sim/board.h>
#include <varda_sim/fpga.h>
#include <varda_sim/spi.h>
#include <varda_sim/sim_time.h>
#include <dranta_sim.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "captured_stdout.h"
#include "fuzz.h"

namespace {

constexpr const char *kBoardFile = "/tmp/pyrmo_fuzz.board";
constexpr const char *kBitstream = "/tmp/pyrmo_fuzz.bin";
constexpr unsigned kCpld = 0, kFpgaRegs = 1, kPhys = 2;
constexpr uint32_t kResetCause = 0xF6013110;
constexpr uint32_t kNpMode = 0xF6013100;
constexpr const char *kVars[] = {"hard_reset_init_flag", "board_reset_mode", "package_set_flag", "start_from_cfg",
                                 "check_pmfs_err"};
enum Var { kHard, kMode, kPackage, kStartCfg, kPmfs };

varda_fuzz::CapturedStdout g_out;  // standard output, captured per input

bool set_up()
{
    vsim_set_fast_sleep(1);
    std::ofstream(kBoardFile) << "counter timer64-v2 0xF0110000 freq=200000000\n"
                              << "node /dev/vexo_spi0 vexo-spi bus=0 fpga_cs=1\n"
                              << "node /dev/vexo_gpio0 vexo-gpio fpga=1\n";
    if (!varda::sim::Board::instance().load_file(kBoardFile))
        return false;
    const std::vector<uint8_t> payload(64, 0x3C);
    const auto stream = varda::sim::fpga_bitstream(payload);
    std::ofstream(kBitstream, std::ios::binary)
        .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return g_out.start("pyrmo_out");
}

// The nodes' records of requests, opens and transfers, which no check
// reads: kept over a long run they would fill the memory.
void forget_node_records()
{
    auto &board = varda::sim::Board::instance();
    for (const char *path : {"/dev/vexo_spi0", "/dev/vexo_gpio0"}) {
        auto *node = dynamic_cast<varda::sim::SocDevice *>(board.find(path));
        FUZZ_CHECK(node != nullptr, "no node %s", path);
        node->requests.clear();
        node->open_flags.clear();
        node->ioctl_log.clear();
        if (auto *spi = dynamic_cast<varda::sim::SpiBusDevice *>(node)) {
            spi->transfers.clear();
            spi->gpio_cs_records.clear();
        }
    }
}

std::string shown()
{
    return g_out.text();
}

void forget_shown()
{
    g_out.clear();
}

// Printable text without blanks, as one word of the command line or one
// value of the environment holds it.
std::string word(varda_fuzz::Input &in)
{
    std::string t = in.sized_text();
    for (char &c : t)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '_';
    return t;
}

std::string env_value(varda_fuzz::Input &in)
{
    static const char *const kCommon[] = {"", "1", "0", "3", "12", "123"};
    const auto kind = in.take<std::uint8_t>() % 8;
    return kind < 6 ? kCommon[kind] : word(in);
}

std::string argument(varda_fuzz::Input &in, std::size_t i)
{
    static const char *const kGood[] = {"1", "1", "0", "10000000", "8", kBitstream, "ohp"};
    const auto kind = in.take<std::uint8_t>() % 4;
    if (kind < 2)
        return kGood[i - 1];
    if (kind == 2)
        return i == 6 ? std::string(127 + in.take<std::uint8_t>() % 3, 'f') : std::string(1, "09x5"[in.below(4)]);
    return word(in);
}

std::string env_now(Var v) { return dranta_sim::saved_env(kVars[v]).value_or("<none>"); }

bool cpld_written(uint32_t reg)
{
    for (const auto &a : dranta_sim::reg_log())
        if (a.write && a.dev_type == kCpld && a.reg == reg)
            return true;
    return false;
}

bool spi_made()
{
    dc_spi_mode_cfg cfg{};
    return dc_spi_get_config_mode(0, 1, &cfg) != 0x1700003;
}

bool in_set(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "board not set up");
    auto fpga = varda::sim::board_fpga();
    FUZZ_CHECK(fpga != nullptr, "no FPGA on the board");
    varda_fuzz::Input in(data, size);

    // ---- the input -------------------------------------------------------
    const auto rf_kind = in.take<std::uint8_t>() % 5;
    std::string rf_text = word(in);
    std::optional<std::string> reset_func;
    if (rf_kind == 1)
        reset_func = "soft";
    else if (rf_kind == 2)
        reset_func = "bd_soft";
    else if (rf_kind == 3)
        reset_func = rf_text;
    else if (rf_kind == 4)
        reset_func = std::string(126 + rf_text.size() % 3, 's');  // around the room of 127 bytes
    std::array<std::string, 5> env;
    for (auto &v : env)
        v = env_value(in);
    const auto board_kind = in.take<std::uint8_t>() % 5;
    const auto board_any = in.take<std::uint16_t>();
    const int board = board_kind == 0 ? 0x100 : board_kind == 1 ? 0x1906 : board_kind == 2 ? 0x713
                      : board_kind == 3 ? 0x5FD : board_any;
    const auto lpu = in.take<std::uint8_t>();
    auto dip = [&] {
        const auto v = in.take<std::uint16_t>();
        return (v & 0x8000) != 0 ? v : static_cast<std::uint16_t>((v & 0x7F00) | 0x79);
    };
    const std::uint16_t dip8 = dip(), dip1e = dip();
    const auto cause = in.take<std::uint8_t>();
    const auto fpga_bits = in.take<std::uint8_t>();
    const bool kept = (fpga_bits & 1) != 0, answers = (fpga_bits & 2) == 0;
    const std::size_t argc = 5 + in.below(4);
    std::vector<std::string> args{"pyrmo"};
    for (std::size_t i = 1; i < argc; ++i)
        args.push_back(argument(in, i));

    // ---- the board as the input leaves it --------------------------------
    dranta_sim::clear_failures();
    dranta_sim::set_cmdline(reset_func ? "console=ttyS0 reset_func=" + *reset_func : "console=ttyS0");
    for (std::size_t i = 0; i < env.size(); ++i) {
        dranta_sim::set_env(kVars[i], env[i]);
        dranta_sim::set_saved_env(kVars[i], env[i]);
    }
    dranta_sim::set_board_type(board, (lpu & 1) != 0, (lpu & 2) != 0);
    dranta_sim::set_reg16(kCpld, 8, dip8);
    dranta_sim::set_reg16(kCpld, 0x1E, dip1e);
    dranta_sim::set_reg16(kCpld, 0x2E0, 0);
    dranta_sim::set_reg32(kPhys, kResetCause, cause & 7);
    dranta_sim::set_reg32(kPhys, kNpMode, (cause & 8) != 0 ? 0x40 : 0);
    // The test registers hold nothing of an earlier answer.
    for (const uint32_t reg : {2u, 6u, 8u, 0x200018u})
        dranta_sim::set_reg16(kFpgaRegs, reg, 0);
    dranta_sim::set_fpga_answer(answers ? "complement" : "never");
    dranta_sim::clear_reg_log();
    forget_node_records();
    if (kept) {
        fpga->set_configured();
    } else {
        fpga->set_program_line(0, true);
        fpga->set_program_line(0, false);
    }
    FGPA_TEST_REG_ADRS = 6;  // as a fresh process has it
    const unsigned configs_before = fpga->configurations();
    forget_shown();

    // ---- the decision table ----------------------------------------------
    const int rf = !reset_func || reset_func->size() >= 0x7F ? 0 : *reset_func == "soft" ? 1 : *reset_func == "bd_soft" ? 2 : 0;
    auto want = env;  // what the saved environment holds afterwards
    std::optional<std::string> pmfs = env[kPmfs];
    bool load = true, hard_reset = false;
    int status = 0;
    const bool watchdog = (cause & 7) != 6 || (cause & 8) != 0;
    auto fpga_fault = [&](std::uint16_t dip_word) -> const char * {
        if ((dip_word & 0xFF) != 0x79)
            return "1";
        if (!kept)
            return "2";
        if (!answers)
            return "3";
        return nullptr;
    };
    if (argc <= 6) {
        load = false;
        status = -1;
    } else if (rf == 1) {
        bool soft = false;
        if (env[kHard] != "1") {
            want[kMode] = "5";
        } else if (env[kMode].empty() || env[kMode].size() > 2) {
            want[kMode] = "7";
        } else if (env[kPackage] == "1") {
            want[kMode] = "9";
            want[kPackage] = "0";
        } else if (env[kStartCfg] == "1") {
            want[kMode] = "10";
        } else {
            soft = true;
        }
        if (soft && watchdog)
            want[kMode] = "6";
        if (soft && !watchdog) {
            load = false;
            if (const char *fault = fpga_fault(dip8); fault != nullptr) {
                want[kMode] = fault;
                want[kHard] = "0";
                hard_reset = true;
                status = -1;
            } else {
                want[kMode] = "0";
            }
        } else {
            want[kHard] = "0";
        }
    } else if (rf == 2) {
        const char *cause_mode = fpga_fault(dip1e);
        if (cause_mode == nullptr && env[kHard] != "1")
            cause_mode = "5";
        if (cause_mode == nullptr && board == 0x1906 && watchdog)
            cause_mode = "11";
        if (cause_mode == nullptr && env[kPmfs] == "3")
            cause_mode = "9";
        pmfs.reset();
        if (cause_mode == nullptr) {
            want[kMode] = "0";
            load = false;
        } else {
            want[kMode] = cause_mode;
            want[kHard] = "0";
        }
    }
    const char *refusal = nullptr;
    if (load) {
        if (args[1][0] < '0' || args[1][0] > '4')
            refusal = "error cs\n";
        else if (args[2][0] < '0' || args[2][0] > '1')
            refusal = "error byte_order\n";
        else if (args[3][0] < '0' || args[3][0] > '3')
            refusal = "error spi_mode\n";
        else if (args[6].size() >= 128)
            refusal = "strlen(argv[6]) err\n";
    }

    // ---- the run ---------------------------------------------------------
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int got = pyrmo::run(static_cast<int>(argc), argv.data());
    const std::string out = shown();
    const bool made = spi_made();
    dc_delete_spi(0);
    dc_delete_clock(0);

    FUZZ_CHECK((out.find("Usage:") != std::string::npos) == (argc <= 6), "usage line for %zu arguments", argc);
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (i == kPmfs)
            continue;
        FUZZ_CHECK(env_now(static_cast<Var>(i)) == want[i], "reset_func %d: %s is '%s', the table gives '%s'", rf,
                   kVars[i], env_now(static_cast<Var>(i)).c_str(), want[i].c_str());
    }
    FUZZ_CHECK(dranta_sim::saved_env(kVars[kPmfs]) == pmfs, "check_pmfs_err '%s' after reset_func %d",
               env_now(kPmfs).c_str(), rf);
    FUZZ_CHECK(((dranta_sim::reg32(kPhys, kNpMode) & 0x40) != 0) == (hard_reset || (cause & 8) != 0),
               "hard reset %s requested", hard_reset ? "not" : "wrongly");
    if (!load || refusal != nullptr) {
        FUZZ_CHECK(got == status || (refusal != nullptr && got == -1), "status %d, the table gives %d", got,
                   refusal != nullptr ? -1 : status);
        FUZZ_CHECK(refusal == nullptr || out.find(refusal) != std::string::npos, "no '%s' line", refusal);
        FUZZ_CHECK(!made && fpga->configurations() == configs_before && !cpld_written(0xB4) && !cpld_written(0x10A),
                   "something was loaded or reset without a load to do (status %d)", got);
    } else {
        FUZZ_CHECK(in_set(got, {0, pyrmo::kLoadFailed, pyrmo::kHandshakeFailed, pyrmo::kLogicFailed}),
                   "a load ended with %d", got);
        FUZZ_CHECK(made, "a load without the SPI device");
        FUZZ_CHECK(got != 0 || fpga->done(), "a good end without a configured FPGA");
    }
    return 0;
}
