// FPGA class: the order in which the board's loading callbacks run, and the
// ready-made callbacks of zq5103 boards (bitstream over SPI device 0, chip
// select 1; program and done signals on GPIOs).
#include <varda/clock.h>
#include <varda/fpga.h>
#include <varda/gpio.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/spi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_FPGA, 0, reason); }
constexpr dc_errcode kBad = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kConfigured = code(DC_REASON_SLOT_USED);
constexpr dc_errcode kNotConfigured = code(DC_REASON_SLOT_EMPTY);
constexpr dc_errcode kNoMem = code(DC_REASON_NO_MEM);
constexpr dc_errcode kLoadFailed = code(DC_REASON_CHECK_FAILED);
constexpr dc_errcode kNotLoaded = code(0x68);
constexpr dc_log_id kLog = code(DC_LOG_ERROR);

// The class's copies of the callers' sets; kept for the life of the process.
std::array<dc_fpga_ops *, DC_FPGA_NUM> g_fpga_ops{};

// The set of `index`, or null with the class code in `rc`.
const dc_fpga_ops *configured(uint32_t index, dc_errcode &rc)
{
    // An index past the table is a caller error (kBad); an index in range that was never
    // configured returns null with kNotConfigured. Either way callers only test the pointer and
    // pass `rc` on.
    if (index >= DC_FPGA_NUM) {
        rc = kBad;
        return nullptr;
    }
    if (g_fpga_ops[index] == nullptr)
        rc = kNotConfigured;
    return g_fpga_ops[index];
}

// ---- the zq5103 set ------------------------------------------------------------

constexpr uint32_t kSpiDev = DC_FPGA_ZQ5103_SPI_DEV;
constexpr uint8_t kSpiCs = DC_FPGA_ZQ5103_SPI_CS;
constexpr uint32_t kProgLow = DC_FPGA_ZQ5103_PROG_LOW;
constexpr uint32_t kProgHigh = DC_FPGA_ZQ5103_PROG_HIGH;
constexpr uint32_t kDone = DC_FPGA_ZQ5103_DONE;
constexpr uint32_t kClearSettleUs = 400;
constexpr uint32_t kPollUs = 100000;
// kPolls bounds both the clear's wait for done and the done check. In the clear, a 100 ms wait
// follows each miss, so a timeout takes about 5 × 100 ms = 500 ms after the 400 µs settle.
constexpr int kPolls = 5;

// Ends a program pulse: both program signals back to rest, then time for
// the FPGA to get ready for its bitstream.
void release_program()
{
    // Reverses the levels fpga_zq5103_clear drives: kProgLow goes back to 1 and kProgHigh to 0.
    dc_gpio_set_data(kProgLow, 1);
    dc_gpio_set_data(kProgHigh, 0);
    // This wait runs on both exits of the clear, success and timeout.
    dc_clock_delay_us(0, kPollUs);
}

// Holds both program signals active, lets them settle, then polls done for 0. It returns 0 when
// done falls within kPolls reads and 2 otherwise. The pulse is ended on both paths. The 2 is not a
// class code; dc_fpga_clear passes it through unchanged.
int fpga_zq5103_clear(uint32_t)
{
    // Directions are set on every clear: done must be an input before it is read, and the program
    // signals must be outputs before they are driven.
    dc_gpio_set_direction(kDone, DC_GPIO_DIR_IN);
    dc_gpio_set_direction(kProgLow, DC_GPIO_DIR_OUT);
    dc_gpio_set_data(kProgLow, 0);
    dc_gpio_set_direction(kProgHigh, DC_GPIO_DIR_OUT);
    dc_gpio_set_data(kProgHigh, 1);
    dc_clock_delay_us(0, kClearSettleUs);

    uint32_t level = 0;  // a failed read keeps the last level
    for (int i = 0; i < kPolls; ++i) {
        dc_gpio_get_data(kDone, &level);
        // Done low is the sign the FPGA has dropped its old configuration.
        if (level == 0) {
            release_program();
            return 0;
        }
        dc_clock_delay_us(0, kPollUs);
    }
    dc_log_msg(kLog, "FPGA_CHECK_TIME time out \n");
    release_program();
    return 2;
}

// Reads done up to kPolls times back to back with no delay, and returns 1 on the first successful
// read of 1. A failed read counts as a miss. The 0 result is what dc_fpga_load and
// dc_fpga_self_test treat as not loaded.
int fpga_zq5103_is_load(uint32_t)
{
    dc_iocfg_set_data(kDone, 1);
    for (int i = 0; i < kPolls; ++i) {
        uint32_t level = 0;
        if (dc_gpio_get_data(kDone, &level) == DC_OK && level == 1)
            return 1;
    }
    std::printf("fpga done pin not high!\n");
    return 0;
}

// The register check always passes, and a clear is never asked for.
int fpga_zq5103_reg_check(uint32_t) { return 0; }
int fpga_zq5103_is_need_clear(uint32_t) { return 0; }

// Sends `len` bytes transmit-only; 0 or the transfer's code.
int send(const uint8_t *data, uint32_t len)
{
    // The null receive buffer makes the transfer transmit-only.
    const dc_errcode rc = dc_spi_transfer(kSpiDev, kSpiCs, len, data, nullptr);
    if (rc != DC_OK)
        dc_log_msg(kLog, "<0x%x>dc_spi_transfer()\n", static_cast<unsigned>(rc));
    return static_cast<int>(rc);
}

// byte_order 0: the bitstream goes least significant bit first.
int fpga_zq5103_load(uint32_t index, const void *image, uint32_t len, uint32_t byte_order)
{
    // A null or empty image is refused before the SPI mode or the program signals are touched.
    if (image == nullptr || len == 0)
        return static_cast<int>(kBad);

    dc_spi_mode_cfg cfg{};
    if (const dc_errcode rc = dc_spi_get_config_mode(kSpiDev, kSpiCs, &cfg); rc != DC_OK) {
        dc_log_msg(kLog, "<0x%x>dc_spi_get_config_mode(%d,%d)\n", static_cast<unsigned>(rc), 0, 1);
        return static_cast<int>(rc);
    }
    // Only the LSB-first bit changes; any nonzero byte_order clears it. Example: byte_order 1 with
    // the bit already clear leaves mode equal to cfg.mode, so no set call is made.
    const uint8_t mode = byte_order == 0 ? (cfg.mode | DC_SPI_MODE_LSB_FIRST) : (cfg.mode & ~DC_SPI_MODE_LSB_FIRST);
    if (mode != cfg.mode) {
        cfg.mode = mode;
        if (const dc_errcode rc = dc_spi_set_config_mode(kSpiDev, kSpiCs, &cfg); rc != DC_OK) {
            dc_log_msg(kLog, "<0x%x>dc_spi_set_config_mode(%d,%d)\n", static_cast<unsigned>(rc), 0, 1);
            return static_cast<int>(rc);
        }
    }

    // Goes through the class entry, so the clear configured for `index` runs. It must come before
    // the bitstream; a nonzero return, such as the zq5103 timeout's 2, aborts the load.
    if (const dc_errcode rc = dc_fpga_clear(index); rc != DC_OK) {
        dc_log_msg(kLog, "<0x%x>dc_fpga_clear()\n", static_cast<unsigned>(rc));
        return static_cast<int>(rc);
    }

    // Straight from the caller's buffer, in whole chunks and a remainder.
    const auto *bytes = static_cast<const uint8_t *>(image);
    // Example: len = 2 × DC_FPGA_CHUNK + 5 gives three transfers of DC_FPGA_CHUNK, DC_FPGA_CHUNK
    // and 5 bytes. The first failed transfer returns its code at once.
    for (uint32_t sent = 0; sent < len;) {
        const uint32_t n = std::min(len - sent, DC_FPGA_CHUNK);
        if (const int rc = send(bytes + sent, n); rc != 0)
            return rc;
        sent += n;
    }
    // Clocks for the FPGA's start-up after the last bitstream byte.
    std::array<uint8_t, DC_FPGA_TAIL> tail;
    // The tail is all one-bits.
    tail.fill(0xFF);
    if (const int rc = send(tail.data(), DC_FPGA_TAIL); rc != 0)
        return rc;

    // Checked through the class entry, so it uses the is_load configured for `index`.
    if (dc_fpga_is_load(index) == 0) {
        dc_log_msg(kLog, "Load fail, done pin is not high\n");
        return static_cast<int>(kNotLoaded);
    }
    return 0;
}

// The two null slots are the optional hooks, which dc_fpga_config does not require and
// dc_fpga_load skips when null.
constexpr dc_fpga_ops kZq5103Ops{nullptr,
                                 fpga_zq5103_load,
                                 nullptr,
                                 fpga_zq5103_clear,
                                 fpga_zq5103_is_load,
                                 fpga_zq5103_reg_check,
                                 fpga_zq5103_is_need_clear};

}  // namespace

extern "C" {

// Requires every callback except the two optional hooks and refuses an index already configured;
// there is no replace or remove. A heap copy is kept, so the caller's struct need not outlive the
// call.
dc_errcode dc_fpga_config(uint32_t index, const dc_fpga_ops *ops)
{
    if (index >= DC_FPGA_NUM || ops == nullptr || ops->load == nullptr || ops->clear == nullptr ||
        ops->is_load == nullptr || ops->reg_check == nullptr || ops->is_need_clear == nullptr)
        return kBad;
    if (g_fpga_ops[index] != nullptr)
        return kConfigured;
    auto *copy = static_cast<dc_fpga_ops *>(dc_malloc_zero(sizeof(dc_fpga_ops), kBad));
    if (copy == nullptr)
        return kNoMem;
    *copy = *ops;
    g_fpga_ops[index] = copy;
    return DC_OK;
}

dc_errcode dc_fpga_load(uint32_t index, const void *image, uint32_t len, uint32_t arg)
{
    dc_errcode rc = DC_OK;
    if (image == nullptr)
        return kBad;
    const dc_fpga_ops *ops = configured(index, rc);
    if (ops == nullptr)
        return rc;
    // pre_load is given 0 as its length. Its result is kept only to hand to post_load.
    const int pre = ops->pre_load != nullptr ? ops->pre_load(index, image, 0, arg) : 0;
    // Any nonzero from load becomes kLoadFailed, discarding the callback's own code, and post_load
    // is then skipped.
    if (ops->load != nullptr && ops->load(index, image, len, arg) != 0)
        return kLoadFailed;
    if (ops->post_load != nullptr)
        ops->post_load(index, pre);
    // A successful load ends with the self test, so the done check and the register check decide
    // the final result.
    return dc_fpga_self_test(index);
}

dc_errcode dc_fpga_self_test(uint32_t index)
{
    dc_errcode rc = DC_OK;
    const dc_fpga_ops *ops = configured(index, rc);
    if (ops == nullptr)
        return rc;
    if (ops->is_load(index) == 0)
        return kNotLoaded;
    // reg_check's int is returned as the class result.
    return static_cast<dc_errcode>(ops->reg_check(index));
}

dc_errcode dc_fpga_clear(uint32_t index)
{
    dc_errcode rc = DC_OK;
    const dc_fpga_ops *ops = configured(index, rc);
    return ops == nullptr ? rc : static_cast<dc_errcode>(ops->clear(index));
}

dc_errcode dc_fpga_reg_check(uint32_t index)
{
    dc_errcode rc = DC_OK;
    const dc_fpga_ops *ops = configured(index, rc);
    return ops == nullptr ? rc : static_cast<dc_errcode>(ops->reg_check(index));
}

int dc_fpga_is_load(uint32_t index)
{
    dc_errcode rc = DC_OK;
    const dc_fpga_ops *ops = configured(index, rc);
    // An unconfigured or out-of-range index reads as 0 here, with no error code.
    return ops == nullptr ? 0 : ops->is_load(index);
}

int dc_fpga_is_need_clear(uint32_t index)
{
    dc_errcode rc = DC_OK;
    const dc_fpga_ops *ops = configured(index, rc);
    return ops == nullptr ? 0 : ops->is_need_clear(index);
}

dc_errcode dc_fpga_show(void) { return DC_OK; }

// The index is ignored. The filled struct can be passed to dc_fpga_config, which keeps its own
// copy.
dc_errcode dc_fpga_get_zq5103_defaut_loading_config(uint32_t, dc_fpga_ops *out)
{
    if (out == nullptr)
        return kBad;
    *out = kZq5103Ops;
    return DC_OK;
}

}  // extern "C"
