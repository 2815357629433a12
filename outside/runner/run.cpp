// Starts pyrmo on the simulated board, as the board's start-up does after a
// power cycle: a board with its FPGA unconfigured, a boot environment that
// asks for a load, and a bitstream file.  Prints what pyrmo printed, what it
// logged, what it left in the boot environment and its exit status.
//
// Runs inside the sandbox (outside/sandbox); everything it writes is there.
#include <dranta_sim.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/fpga.h>
#include <varda_sim/syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kBoardFile = "/tmp/board";
constexpr const char *kBitstream = "/tmp/fpga.bit";

void bring_up_board()
{
    std::ofstream(kBoardFile) << "# the 200 MHz timer, SPI bus 0 with the FPGA on chip select 1, GPIOs\n"
                              << "counter timer64-v2 0xF0110000 freq=200000000\n"
                              << "node /dev/vexo_spi0 vexo-spi bus=0 fpga_cs=1\n"
                              << "node /dev/vexo_gpio0 vexo-gpio fpga=1\n";
    // A design of 256 KiB, most significant bit first.
    std::vector<uint8_t> design(256 * 1024);
    for (std::size_t i = 0; i < design.size(); ++i)
        design[i] = static_cast<uint8_t>(i * 13 + 7);
    const auto stream = varda::sim::fpga_bitstream(design);
    std::ofstream(kBitstream, std::ios::binary)
        .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));

    dranta_sim::set_board_type(0x100);
    dranta_sim::set_cmdline("console=ttyS0,115200 reset_func=soft");
    dranta_sim::set_saved_env("board_reset_mode", "0");
    dranta_sim::restart();
    dranta_sim::set_reg16(0, 8, 0x79);                 // CPLD dip byte 'y'
    dranta_sim::set_reg32(2, 0xF6013110, 6);           // no watchdog reset
    dranta_sim::set_fpga_answer("complement");         // the design's test register
}

}  // namespace

int main()
{
    if (std::getenv("VARDA_SANDBOX") == nullptr) {
        std::fprintf(stderr, "varda-run: run me inside the sandbox (outside/sandbox)\n");
        return 2;
    }
    bring_up_board();
    varda::sim::SyslogCapture log;

    const std::vector<const char *> argv = {PYRMO_EXE, "1", "1", "0", "10000000", "8", kBitstream, nullptr};
    std::printf("== power on: kernel command line \"console=ttyS0,115200 reset_func=soft\", "
                "FPGA unconfigured\n== $ pyrmo 1 1 0 10000000 8 %s\n", kBitstream);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LD_PRELOAD", VARDASIM_LIB, 1);
        ::setenv("VARDA_BOARD", kBoardFile, 1);
        ::setenv("VARDA_SIM_FAST_SLEEP", "1", 1);
        ::execv(argv[0], const_cast<char *const *>(argv.data()));
        std::perror("varda-run: pyrmo");
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return 1;

    std::printf("\n== syslog\n");
    for (const auto &line : log.lines())
        std::printf("%s: %s", line.tag.c_str(), line.text.c_str());
    std::printf("\n== boot environment after the run\n");
    for (const char *name : {"board_reset_mode", "hard_reset_init_flag"})
        std::printf("%s=%s\n", name, dranta_sim::saved_env(name).value_or("").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("== pyrmo exit status %d (%s)\n", code,
                code == 0 ? "FPGA loaded and checked" : "see the lines above");
    return code;
}
